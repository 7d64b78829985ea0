#!/usr/bin/env python3
"""Writes the inputs that the tool's input tests read, from one captured log:

    make_inputs.py LOG OUT_DIR

OUT_DIR then holds
  log.txt.gz            LOG gzip'd
  repeated.txt.gz       LOG 300 times over, gzip'd: longer than the chunks it is
                        read in
  truncated.txt.gz      repeated.txt.gz cut short
  bugreport.zip         a device's bug report: bugreport-*.txt, whose SYSTEM LOG
                        section is LOG, amid sections (dumpsys, the kernel's log)
                        that quote a library line which is not the log's, and
                        other entries (version.txt, a binary file)
  bugreport-plain.txt   the same bug report's text, not zipped
  nobugreport.zip       a zip without a bug report
  gzipped-elf.gz        an ELF header gzip'd
  logs/                 a directory: LOG, a gzip'd copy in a subdirectory, an
                        ELF header, an empty file and a hidden file, the last
                        three to be passed over
Every file is the same from one run to the next (no time stamps in them).
"""

import gzip
import os
import sys
import zipfile

# A line of the library's that, read as the log, would add a stage "Decoy".
DECOY = ("12-23 22:50:40.000  4100  4102 E camerahalserver: [WatchDogCdr]CheckTimeCostLoop() "
         "error: name(Decoy-4107) exceed error threshold, timeCost = 1400 ms > 1000 ms\n")
ELF_HEADER = b"\x7fELF\x02\x01\x01" + bytes(9) + b"\x03\x00\x3e\x00" + bytes(44)
ZIP_TIME = (2026, 12, 25, 10, 0, 0)


def gzipped(data):
    return gzip.compress(data, mtime=0)


def bug_report(log):
    return ("========================================================\n"
            "== dumpstate: 2026-12-25 10:00:00\n"
            "========================================================\n"
            "\n"
            "------ DUMPSYS (/system/bin/dumpsys) ------\n"
            "Recent log of camerahalserver:\n" + DECOY +
            "------ 0.120s was the duration of 'DUMPSYS' ------\n"
            "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n" + log +
            ("" if log.endswith("\n") else "\n") +
            "------ 0.470s was the duration of 'SYSTEM LOG' ------\n"
            "------ KERNEL LOG (dmesg) ------\n" + DECOY +
            "------ 0.010s was the duration of 'KERNEL LOG' ------\n")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def write_zip(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(zipfile.ZipInfo(name, ZIP_TIME), data, zipfile.ZIP_DEFLATED)


def main():
    log_path, out = sys.argv[1], sys.argv[2]
    with open(log_path, "rb") as source:
        log = source.read()
    report = bug_report(log.decode("utf-8", "surrogateescape")).encode("utf-8", "surrogateescape")
    write(os.path.join(out, "log.txt.gz"), gzipped(log))
    repeated = gzipped(log * 300)
    write(os.path.join(out, "repeated.txt.gz"), repeated)
    write(os.path.join(out, "truncated.txt.gz"), repeated[:len(repeated) // 2])
    write(os.path.join(out, "bugreport-plain.txt"), report)
    write(os.path.join(out, "gzipped-elf.gz"), gzipped(ELF_HEADER))
    write_zip(os.path.join(out, "bugreport.zip"),
              [("version.txt", b"2.0\n"),
               ("FS/data/misc/camera/state.bin", ELF_HEADER),
               ("bugreport-heron-TQ3A.261225.001-2026-12-25-10-00-00.txt", report)])
    write_zip(os.path.join(out, "nobugreport.zip"), [("version.txt", b"2.0\n")])
    logs = os.path.join(out, "logs")
    write(os.path.join(logs, "a-threadtime.txt"), log)
    write(os.path.join(logs, "older", "b-threadtime.txt.gz"), gzipped(log))
    write(os.path.join(logs, "libheron.so"), ELF_HEADER)
    write(os.path.join(logs, "empty.txt"), b"")
    write(os.path.join(logs, ".hidden", "c.txt"), DECOY.encode())


if __name__ == "__main__":
    main()
