#!/usr/bin/env python3
"""The layer check on small trees: an upward include, an include that hides
behind a library's include directory, and the allowed edges."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "scripts", "check-layers")


def run(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
        return done.returncode, done.stderr


BASE = {
    "src/base/Debug.h": "#pragma once\n",
    "src/drivers/GPIO.h": '#pragma once\n#include "src/base/Debug.h"\n',
    "src/hardware/EEPROM.h": '#pragma once\n#include "src/drivers/GPIO.h"\n',
    "src/commands/CommandTable.h": '#pragma once\n',
    "src/dispatcher/CommandHandler.h": '#include "src/commands/CommandTable.h"\n',
    "src/tcp/Server.cpp": '#include "src/dispatcher/CommandHandler.h"\n',
    "src/identity/SerialNums.cpp": '#include "src/hardware/EEPROM.h"\n#include "src/base/Debug.h"\n',
    "src/firmware/main.cpp": '#include "src/tcp/Server.cpp"\n',
}


class CheckLayersTest(unittest.TestCase):
    def test_allowed_edges_pass(self):
        rc, err = run(BASE)
        self.assertEqual(rc, 0, err)

    def test_forbidden_edges_name_file_line_and_edge(self):
        cases = [
            ("core/Planted.cpp", '#include "src/base/Debug.h"\n#include "src/hardware/EEPROM.h"\n',
             'core/Planted.cpp:2: core -> hardware (src/hardware/EEPROM.h) is not allowed'),
            ("src/commands/CmdHandler_X.cpp", '#include "src/dispatcher/CommandHandler.h"\n',
             "src/commands/CmdHandler_X.cpp:1: commands -> dispatcher"),
            ("src/dispatcher/D.cpp", '#include "src/tcp/Server.cpp"\n',
             "src/dispatcher/D.cpp:1: dispatcher -> tcp"),
            ("src/drivers/Up.cpp", '#include "src/identity/SerialNums.cpp"\n',
             "src/drivers/Up.cpp:1: drivers -> identity"),
            ("core/Start.cpp", '#include "src/firmware/main.cpp"\n', "core -> start-up"),
            # A bare name from another folder would only compile through a library's
            # include directory, where no edge is visible.
            ("src/commands/Bare.cpp", '#include "Debug.h"\n', 'src/commands/Bare.cpp:1: "Debug.h" is neither'),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                rc, err = run(dict(BASE, **{path: text}))
                self.assertEqual(rc, 1)
                self.assertIn(expected, err)


if __name__ == "__main__":
    unittest.main()
