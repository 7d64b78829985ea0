#!/usr/bin/env python3
"""Tests of check_naming.py: each rule caught, and no alarm on what the rules allow.

  python3 scripts/check_naming_test.py
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_naming.py")

# The exported classes whose m_ members the rules allow, as the checker reads them.
EXPORTED_HEADERS = {
    "include/WatchDogCdr.h": "class WDC_EXPORT WatchDogCdr {\n  public:\n    int m_mutex;\n};\n",
    "include/WatchDogCdrConfig.h": "class WatchDogCdrConfig {\n    int m_watchDogConfig;\n};\n",
}


def RunChecker(files):
    """Runs the checker over a scratch repository holding `files`; returns its lines and status."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**EXPORTED_HEADERS, **files}.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(text))
        subprocess.run(["git", "init", "-q"], cwd=root, check=True)
        subprocess.run(["git", "add", "-A"], cwd=root, check=True)
        result = subprocess.run([sys.executable, SCRIPT], cwd=root, capture_output=True, text=True)
        return result.stdout.splitlines(), result.returncode


class ViolationsTest(unittest.TestCase):
    # (what, source of a/File.cpp, the names reported, each at its line)
    CASES = [
        ("global without g_", "int counter = 0;\n", {"counter": 1}),
        ("static in an anonymous namespace", "namespace {\nstatic bool ready;\n}\n", {"ready": 2}),
        ("brace-initialised atomic", "std::atomic<int> total{0};\n", {"total": 1}),
        ("g without underscore", "namespace x {\nint gCount;\n}\n", {"gCount": 2}),
        ("s prefix", "static int sCount;\n", {"sCount": 1}),
        ("s_ prefix", "int s_count;\n", {"s_count": 1}),
        ("g_ not lowerCamelCase", "int g_Count;\nint g_two_words;\n",
         {"g_Count": 1, "g_two_words": 2}),
        ("thread_local without t_", "thread_local int depth = 0;\n", {"depth": 1}),
        ("t without underscore", "thread_local int tDepth;\n", {"tDepth": 1}),
        ("m_ member of another class", "class Guard {\n    int m_name;\n};\n", {"m_name": 2}),
    ]

    def testEachRuleNamesTheVariableAndItsLine(self):
        for what, source, expected in self.CASES:
            with self.subTest(what):
                lines, status = RunChecker({"a/File.cpp": source})
                self.assertEqual(status, 1)
                found = {line.split(": ")[1].split(":")[0]: int(line.split(":")[1]) for line in lines}
                self.assertEqual(found, expected, lines)

    def testAFileNameUsedTwiceIsReportedAtBothPlaces(self):
        lines, status = RunChecker({"a/Same.h": "\n", "b/Same.h": "\n", "a/CMakeLists.txt": "",
                                    "b/CMakeLists.txt": ""})
        self.assertEqual(status, 1)
        self.assertEqual(sorted(line.split(":")[0] for line in lines), ["a/Same.h", "b/Same.h"])


class AllowedTest(unittest.TestCase):
    def testWhatTheRulesAllowRaisesNoAlarm(self):
        source = """\
            #include <cstdio>
            #define BAD_MACRO int gNotChecked
            // gComment m_comment sBad counter
            /* int notAGlobal; */
            const char* kText = "gInString m_inString s_inString";
            constexpr int kLimit = 1'000;
            pthread_mutex_t g_registryMutex = PTHREAD_MUTEX_INITIALIZER;
            thread_local int32_t t_threadId = 0;
            std::atomic<bool> g_ready{false};
            int g_count;
            extern int g_elsewhere;
            int WatchDogCdr::m_mutex = 0;
            std::shared_ptr<WatchDogCdr> WatchDogCdr::mInstance;
            int Function(int argument);
            int Defined(int argument) { static int calls = 0; int local = argument; return local; }
            struct Row { int hasLeft; static int sharedCount; };
            class Holder { int mValue; static Holder* mInstance; };
            enum Mode { kOne, kTwo };
            namespace cdr { using Name = int; typedef int Count; }
            INSTANTIATE_TEST_SUITE_P(Cases, Fixture, ::testing::Values(Case{"a", {}}, Case{"b", {}}));
            void Sort() { std::sort(b, e, [](int x, int y) { int inner = x; return inner < y; }); }
            void Get(GObject* o) { g_object_get_qdata(o, g_quark_from_static_string ("k")); }
            const char* raw = R"(gRaw m_raw)";
            int UsesMembers(WatchDogCdr& m) { return m.m_mutex + m.m_watchDogConfig; }
            """
        lines, status = RunChecker({"a/Allowed.cpp": source})
        self.assertEqual(lines, [])
        self.assertEqual(status, 0)


if __name__ == "__main__":
    unittest.main()
