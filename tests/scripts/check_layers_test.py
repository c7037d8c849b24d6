#!/usr/bin/env python3
"""The layer check on small trees under the tree's own table: upward includes
and links, an include that hides behind a library's include directory, a
folder of src/ outside the table, and the printed table in the README."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "scripts", "check-layers"))
TREE = os.path.dirname(os.path.dirname(CHECK))

with open(os.path.join(TREE, "src", "layers.txt"), encoding="utf-8") as f:
    TABLE = f.read()


def run(tree, *args):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, "--root", root, *args], capture_output=True, text=True)
        return done.returncode, done.stdout, done.stderr


BASE = {
    "src/layers.txt": TABLE,
    "src/base/Debug.h": "#pragma once\n",
    "src/base/Debug.cpp": '#include "Debug.h"\n#include "Debug.moc"\n',
    "src/drivers/GPIO.h": '#pragma once\n#include "base/Debug.h"\n',
    "src/hardware/EEPROM.h": '#pragma once\n#include "drivers/GPIO.h"\n',
    "src/commands/CommandTable.h": "#pragma once\n",
    "src/dispatcher/CommandHandler.h": '#include "commands/CommandTable.h"\n',
    "src/tcp/Server.cpp": '#include "dispatcher/CommandHandler.h"\n',
    "src/identity/SerialNums.cpp": '#include "hardware/EEPROM.h"\n#include "base/Debug.h"\n',
    "src/image/Image.h": '#include "lib/icce/src/ICCE.h"\n',
    "src/firmware/main.cpp": '#include "tcp/Server.cpp"\n#include "sim/board/Board.h"\n',
    "lib/icce/src/ICCE.h": "#pragma once\n",
    "sim/board/Board.h": '#include "drivers/GPIO.h"\n#include "../SimClock.h"\n',
    "sim/SimClock.h": '#include "base/Debug.h"\n',
    "host/Provisioning.h": '#pragma once\n#include "base/Debug.h"\n#include "host/client/Client.h"\n',
    "host/client/Client.h": '#pragma once\n#include "base/Debug.h"\n',
    "host/client/CMakeLists.txt": "target_link_libraries(zel_host_client PUBLIC zel_protocol Qt5::Network)\n",
    "CMakeLists.txt": "target_link_libraries(zel_startup PUBLIC zel_tcp zel_sim_board zel_base)\n",
    "src/drivers/CMakeLists.txt": "target_link_libraries(zel_drivers PUBLIC zel_base Qt5::Core)\n",
    "src/tcp/CMakeLists.txt": ("target_link_libraries(zel_tcp PUBLIC\n  zel_dispatcher zel_commands)\n"
                               "# target_link_libraries(zel_tcp PUBLIC zel_startup)\n"),
    "tests/CMakeLists.txt": "target_link_libraries(test_tcp PRIVATE zel_startup zel_tcp)\n",
}


class CheckLayersTest(unittest.TestCase):
    def assert_each_fails(self, cases):
        """Each (path, text, expected) planted alone in BASE fails, naming `expected`."""
        for path, text, expected in cases:
            with self.subTest(path=path):
                rc, _, err = run(dict(BASE, **{path: text}))
                self.assertEqual(rc, 1, err)
                self.assertIn(expected, err)

    def test_allowed_edges_pass(self):
        rc, out, err = run(BASE)
        self.assertEqual(rc, 0, err)
        self.assertIn("every include and link keeps to the layer table", out)

    def test_forbidden_includes_name_file_line_and_edge(self):
        cases = [
            ("src/base/Planted.cpp", '#include "base/Debug.h"\n#include "hardware/EEPROM.h"\n',
             "src/base/Planted.cpp:2: base -> hardware (src/hardware/EEPROM.h) is not allowed"),
            ("src/commands/CmdHandler_X.cpp", '#include "dispatcher/CommandHandler.h"\n',
             "src/commands/CmdHandler_X.cpp:1: commands -> dispatcher"),
            ("src/dispatcher/D.cpp", '#include "tcp/Server.cpp"\n', "src/dispatcher/D.cpp:1: dispatcher -> tcp"),
            ("src/drivers/Up.cpp", '#include "identity/SerialNums.cpp"\n', "src/drivers/Up.cpp:1: drivers -> identity"),
            ("src/base/Start.cpp", '#include "firmware/main.cpp"\n', "src/base/Start.cpp:1: base -> firmware"),
            ("src/camera/Sim.cpp", '#include "sim/board/Board.h"\n', "src/camera/Sim.cpp:1: camera -> sim_board"),
            ("sim/board/Up.cpp", '#include "tcp/Server.cpp"\n', "sim/board/Up.cpp:1: sim_board -> tcp"),
            # A bare name from another folder would only compile through a library's
            # include directory, where no edge is visible.
            ("src/commands/Bare.cpp", '#include "Debug.h"\n', 'src/commands/Bare.cpp:1: "Debug.h" is neither'),
        ]
        self.assert_each_fails(cases)

    def test_forbidden_links_name_the_target(self):
        cases = [
            ("src/drivers/CMakeLists.txt", "target_link_libraries(zel_drivers PUBLIC zel_base\n  zel_hardware)\n",
             "src/drivers/CMakeLists.txt:1: target zel_drivers links zel_hardware: drivers -> hardware is not allowed"),
            ("src/tcp/CMakeLists.txt", "\n# the port\ntarget_link_libraries(zel_tcp PRIVATE zel_usb)\n",
             "src/tcp/CMakeLists.txt:3: target zel_tcp links zel_usb: tcp -> usb"),
            # A link is held to the table wherever it is written.
            ("tests/CMakeLists.txt", "target_link_libraries(zel_base PUBLIC zel_camera)\n",
             "tests/CMakeLists.txt:1: target zel_base links zel_camera: base -> camera"),
            ("sim/CMakeLists.txt", "target_link_libraries(zel_sim PUBLIC zel_startup)\n",
             "target zel_sim links zel_startup: sim -> firmware"),
            # The host's tools sit above the firmware: no library of it may use them.
            ("CMakeLists.txt", "target_link_libraries(zel_startup PUBLIC zel_provision)\n",
             "target zel_startup links zel_provision: firmware -> host"),
            ("src/firmware/Wiring.cpp", '#include "host/Provisioning.h"\n',
             "src/firmware/Wiring.cpp:1: firmware -> host (host/Provisioning.h) is not allowed"),
            # The command client sits below the tools and beside the firmware: it uses
            # neither them nor the simulated world, and no firmware library uses it.
            ("host/client/Up.cpp", '#include "host/Provisioning.h"\n',
             "host/client/Up.cpp:1: host_client -> host (host/Provisioning.h) is not allowed"),
            ("host/client/CMakeLists.txt", "target_link_libraries(zel_host_client PUBLIC zel_sim_board)\n",
             "target zel_host_client links zel_sim_board: host_client -> sim_board"),
            ("src/tcp/Client.cpp", '#include "host/client/Client.h"\n',
             "src/tcp/Client.cpp:1: tcp -> host_client (host/client/Client.h) is not allowed"),
        ]
        self.assert_each_fails(cases)

    def test_folders_and_targets_outside_the_table_fail(self):
        cases = [
            ("src/extra/Extra.cpp", '#include "base/Debug.h"\n', "src/extra/: a folder of src/ that is no row"),
            ("src/camera/lens/CMakeLists.txt", "add_library(zel_lens STATIC Lens.cpp)\n",
             "src/camera/lens/CMakeLists.txt: a library inside another's folder"),
            # A target its row does not name would escape the link check.
            ("src/drivers/CMakeLists.txt", "add_library(zel_drivers STATIC A.cpp)\n\nadd_library(zel_spi STATIC B.cpp)\n",
             "src/drivers/CMakeLists.txt:3: target zel_spi is not among the targets of the row drivers"),
        ]
        self.assert_each_fails(cases)

    def test_unreadable_table_is_refused(self):
        cases = [
            "base | src/base | zel_base | -\n",
            "base | src/base | zel_base | camera | | base\ncamera | src/camera | zel_camera | base | | camera\n",
            "base | src/base | zel_base | - | | base; more\n",
        ]
        for table in cases:
            with self.subTest(table=table):
                rc, _, err = run(dict(BASE, **{"src/layers.txt": table}))
                self.assertEqual(rc, 2, err)
                self.assertIn("src/layers.txt:", err)

    def test_table_prints_highest_first_and_stands_in_the_readme(self):
        rc, out, err = run(BASE, "--table")
        self.assertEqual(rc, 0, err)
        rows = [line for line in out.splitlines() if line.startswith("| `")]
        self.assertTrue(rows[0].startswith("| `host/` |"), rows[0])
        self.assertIn("| `src/firmware/` | `zel_startup`, `zel_firmware` |", out)
        self.assertTrue(rows[-1].startswith("| `commander/` |"), rows[-1])
        self.assertIn("| `src/tcp/` | `zel_tcp` |", out)
        # The layout section stands in the README, or in its own page when the docs have one.
        page = os.path.join(TREE, "docs", "layout.md")
        page = page if os.path.isfile(page) else os.path.join(TREE, "README.md")
        with open(page, encoding="utf-8") as f:
            self.assertTrue(out in f.read(), f"the layout section of {page} is not `scripts/check-layers --table`")


if __name__ == "__main__":
    unittest.main()
