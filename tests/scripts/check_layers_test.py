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
    "core/Debug.h": "#pragma once\n",
    "drivers/GPIO.h": '#pragma once\n#include "core/Debug.h"\n',
    "hardware/EEPROM.h": '#pragma once\n#include "drivers/GPIO.h"\n',
    "commands/CommandTable.h": '#pragma once\n',
    "communication/dispatcher/CommandHandler.h": '#include "commands/CommandTable.h"\n',
    "communication/tcp/Server.cpp": '#include "communication/dispatcher/CommandHandler.h"\n',
    "core/identity/SerialNums.cpp": '#include "hardware/EEPROM.h"\n#include "core/Debug.h"\n',
    "core/main.cpp": '#include "communication/tcp/Server.cpp"\n',
}


class CheckLayersTest(unittest.TestCase):
    def test_allowed_edges_pass(self):
        rc, err = run(BASE)
        self.assertEqual(rc, 0, err)

    def test_forbidden_edges_name_file_line_and_edge(self):
        cases = [
            ("core/Planted.cpp", '#include "core/Debug.h"\n#include "hardware/EEPROM.h"\n',
             'core/Planted.cpp:2: core -> hardware (hardware/EEPROM.h) is not allowed'),
            ("commands/CmdHandler_X.cpp", '#include "communication/dispatcher/CommandHandler.h"\n',
             "commands/CmdHandler_X.cpp:1: commands -> dispatcher"),
            ("communication/dispatcher/D.cpp", '#include "communication/tcp/Server.cpp"\n',
             "communication/dispatcher/D.cpp:1: dispatcher -> tcp"),
            ("drivers/Up.cpp", '#include "core/identity/SerialNums.cpp"\n',
             "drivers/Up.cpp:1: drivers -> identity"),
            ("core/Start.cpp", '#include "core/main.cpp"\n', "core -> start-up"),
            # A bare name from another folder would only compile through a library's
            # include directory, where no edge is visible.
            ("commands/Bare.cpp", '#include "Debug.h"\n', 'commands/Bare.cpp:1: "Debug.h" is neither'),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                rc, err = run(dict(BASE, **{path: text}))
                self.assertEqual(rc, 1)
                self.assertIn(expected, err)


if __name__ == "__main__":
    unittest.main()
