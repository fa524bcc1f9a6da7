#!/usr/bin/python3
# The peer of the read benchmark: one long-lived UNO client that makes the same reads as the bridge's
# "read" (the sheet, the links sheet, the base sheet) over one connection. Prints the median in seconds.
import importlib.util
import os
import statistics
import sys
import time

sys.dont_write_bytecode = True  # nothing of ours is cached beside the sources
HERE = os.path.dirname(os.path.realpath(__file__))
spec = importlib.util.spec_from_file_location(
    "calc_bridge", os.path.join(HERE, "..", "..", "src", "excel_live", "calc_bridge.py"))
bridge = importlib.util.module_from_spec(spec)
spec.loader.exec_module(bridge)
import uno  # noqa: E402


def main():
    workbook, sheet_name, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    office = bridge.require(bridge.attach(uno))
    try:
        times = []
        for _ in range(runs):
            start = time.perf_counter()
            book = bridge.find_workbook(office, workbook)
            sheet = bridge.sheet_named(book, sheet_name)
            formats = bridge.Formats(book)
            rows = bridge.read_grid(book, sheet, formats)
            bridge.hidden_grid(book, bridge.LINKS_SHEET, formats)
            bridge.hidden_grid(book, bridge.BASE_SHEET, formats)
            times.append(time.perf_counter() - start)
            assert len(rows) == 5001
        print(statistics.median(times))
    finally:
        office.close()


if __name__ == "__main__":
    main()
