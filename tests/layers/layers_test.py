#!/usr/bin/env python3
# The layering check (scripts/layers) over small source trees written for each case: which trees
# it passes, which it fails, and the arrows it names when it fails.
#   layers_test.py SCRIPT    SCRIPT: scripts/layers; $SCRATCH, when set, is the folder the cases write
#                            in, removed when they are done
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None
DEADLINE_SECONDS = 30


# Each case: its name, the tree's files under bench/ (path -> its quoted includes, in order), the
# allow-list's lines, the exit status, the arrows the output must name as cycles and those it must
# not, and the allow-list entries it must report as no longer needed.
CASES = [
    dict(name="layers_without_a_cycle",
         files={"a.h": [], "a.cpp": ["a.h"], "b.h": ["a.h"], "b.cpp": ["b.h", "a.h"]},
         allow=[], status=0, named=[], unnamed=["bench/a -> bench/b", "bench/b -> bench/a"]),
    dict(name="two_headers_including_each_other",
         files={"a.h": ["b.h"], "b.h": ["a.h"]},
         allow=[], status=1, named=["bench/a -> bench/b", "bench/b -> bench/a"]),
    dict(name="sources_including_each_others_headers",
         files={"a.h": [], "a.cpp": ["a.h", "b.h"], "b.h": [], "b.cpp": ["b.h", "a.h"]},
         allow=[], status=1, named=["bench/a -> bench/b", "bench/b -> bench/a"]),
    dict(name="cycle_through_three_units_names_each_arrow",
         files={"a.h": ["b.h"], "b.h": [], "b.cpp": ["b.h", "c.h"], "c.h": [], "c.cpp": ["c.h", "a.h"], "d.h": ["a.h"]},
         allow=[], status=1, named=["bench/a -> bench/b", "bench/b -> bench/c", "bench/c -> bench/a"],
         unnamed=["bench/d -> bench/a"]),
    dict(name="private_header_including_its_units_header",
         files={"a.h": [], "a.cpp": ["a.h", "a_detail.h"], "a_detail.h": ["a.h"], "a_more.cpp": ["a.h", "a_detail.h"]},
         allow=[], status=0, named=[], unnamed=["a_detail"]),
    # As private_header_including_its_units_header, but b's source includes the header too: it is a
    # unit of its own, and a's source and it include each other.
    dict(name="header_two_units_include_is_not_private",
         files={"a.h": [], "a.cpp": ["a.h", "shared.h"], "b.h": [], "b.cpp": ["b.h", "shared.h"], "shared.h": ["a.h"]},
         allow=[], status=1, named=["bench/a -> bench/shared", "bench/shared -> bench/a"]),
    dict(name="shared_header_without_source_closing_a_cycle",
         files={"a.h": ["shared.h"], "a.cpp": ["a.h"], "b.h": [], "b.cpp": ["b.h", "shared.h"], "shared.h": ["a.h"]},
         allow=[], status=1, named=["bench/a -> bench/shared", "bench/shared -> bench/a"]),
    dict(name="source_without_header_joins_its_first_include",
         files={"a.h": [], "a.cpp": ["a.h"], "a_more.cpp": ["a.h", "b.h"], "b.h": [], "b.cpp": ["b.h", "a.h"]},
         allow=[], status=1, named=["bench/a -> bench/b", "bench/b -> bench/a"]),
    dict(name="includes_beside_the_file_and_from_the_bench_folder",
         files={"sub/x.h": ["y.h"], "sub/y.h": ["top.h"], "top.h": ["sub/x.h"]},
         allow=[], status=1,
         named=["bench/sub/x -> bench/sub/y", "bench/sub/y -> bench/top", "bench/top -> bench/sub/x"]),
    dict(name="allowed_cycle_passes",
         files={"a.h": ["b.h"], "b.h": ["a.h"]},
         allow=["# being taken apart", "bench/a -> bench/b", "bench/b -> bench/a  # and back"], status=0, named=[]),
    dict(name="half_allowed_cycle_names_the_other_arrow",
         files={"a.h": ["b.h"], "b.h": ["a.h"]},
         allow=["bench/a -> bench/b"], status=1, named=["bench/b -> bench/a"], unnamed=["bench/a -> bench/b closes"]),
    dict(name="entry_no_longer_closing_a_cycle",
         files={"a.h": [], "b.h": ["a.h"]},
         allow=["bench/b -> bench/a", "bench/a -> bench/b"], status=1, named=[],
         stale=["bench/b -> bench/a", "bench/a -> bench/b"]),
    dict(name="allow_list_line_that_is_no_arrow",
         files={"a.h": []},
         allow=["bench/a bench/b"], status=2, named=[]),
]


def write_tree(root, files, allow):
    for rel, includes in files.items():
        path = os.path.join(root, "bench", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write("// a case's file\n#pragma once\n\n")
            for name in includes:
                out.write(f'#include "{name}"\n')
            out.write("#include <vector>\n")
    allow_path = os.path.join(root, "layers.allow")
    with open(allow_path, "w") as out:
        out.write("# the case's allow-list\n" + "".join(line + "\n" for line in allow))
    return allow_path


class LayersCheck(unittest.TestCase):
    def setUp(self):
        # The test's own folder, made afresh and removed after each test.
        self.scratch = os.environ.get("SCRATCH") or tempfile.mkdtemp(prefix="layers.")
        shutil.rmtree(self.scratch, ignore_errors=True)
        os.makedirs(self.scratch)
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)

    def run_case(self, case):
        root = os.path.join(self.scratch, case["name"])
        allow = write_tree(root, case["files"], case["allow"])
        return subprocess.run([sys.executable, SCRIPT, "--allow", allow, root], capture_output=True, text=True,
                              timeout=DEADLINE_SECONDS)

    def test_cases(self):
        for case in CASES:
            with self.subTest(case["name"]):
                run = self.run_case(case)
                said = run.stdout + run.stderr
                self.assertEqual(run.returncode, case["status"], said)
                cycle_lines = [line for line in run.stdout.splitlines() if "closes an include cycle" in line]
                for arrow in case["named"]:
                    self.assertTrue(any(f": {arrow} closes" in line for line in cycle_lines), f"{arrow} not named: {said}")
                self.assertEqual(len(cycle_lines), len(case["named"]), said)
                for text in case.get("unnamed", []):
                    self.assertNotIn(text, run.stdout, said)
                stale_lines = [line for line in run.stdout.splitlines() if "no longer closes a cycle" in line]
                for arrow in case.get("stale", []):
                    self.assertTrue(any(arrow in line for line in stale_lines), f"{arrow} not reported stale: {said}")
                self.assertEqual(len(stale_lines), len(case.get("stale", [])), said)
                if case["status"] == 0:
                    self.assertIn("no include cycle", run.stdout)

    def test_cycle_names_the_file_and_line_of_its_include(self):
        run = self.run_case(
            dict(name="where", files={"a.h": ["b.h"], "a.cpp": ["a.h"], "b.h": [], "b.cpp": ["b.h", "a.h"]}, allow=[]))
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        # Written by write_tree: a comment, #pragma once, a blank line, then the includes.
        self.assertIn("(bench/a.h:4 includes it)", run.stdout)
        self.assertIn("(bench/b.cpp:5 includes it)", run.stdout)

    def test_missing_bench_folder_is_a_usage_error(self):
        run = subprocess.run([sys.executable, SCRIPT, self.scratch], capture_output=True, text=True,
                             timeout=DEADLINE_SECONDS)
        self.assertEqual(run.returncode, 2)
        self.assertIn("no such folder", run.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print("usage: layers_test.py SCRIPT", file=sys.stderr)
        sys.exit(2)
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
