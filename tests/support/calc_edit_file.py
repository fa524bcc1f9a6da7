#!/usr/bin/python3
# Test helper: edits a file in a headless LibreOffice Calc of its own, as a user would, and saves it.
# Usage: calc_edit_file.py JOB.json, where the job is
#   {"in": path, "out": path, "profile": "file:///...", "locale": "de-DE" (optional),
#    "csv_in": CSV filter options to open a CSV file with (optional),
#    "edits": [...], "filter": the filter to save with, "filter_options": its options (optional)}
# and each edit one of
#   {"type": text, "column": header, "row": n, "sheet": name}  typed into the cell, as at the keyboard
#   {"string": text, "column": header, "row": n, "sheet": name}  a text cell, never parsed
#   {"header": old, "to": new, "sheet": name}                    a header cell renamed
#   {"rename_sheet": name, "to": new}
#   {"insert_sheet": name, "at": position, "rows": [[text, ...], ...]}
#   {"copy_row": n, "to": m, "sheet": name}                     row n copied and pasted over row m
# "sheet" may be left out for the first sheet. Exits 0 once the file is saved.
import json
import os
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


def connect(pipe):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(600):
        try:
            return resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
        except Exception:
            time.sleep(0.1)
    raise RuntimeError("the office did not answer")


def sheet_of(doc, edit):
    name = edit.get("sheet")
    return doc.Sheets.getByName(name) if name else doc.Sheets.getByIndex(0)


def column_of(sheet, header):
    for col in range(200):
        if sheet.getCellByPosition(col, 0).getString() == header:
            return col
    raise RuntimeError("no column " + header)


def apply(context, doc, edit):
    if "rename_sheet" in edit:
        doc.Sheets.getByName(edit["rename_sheet"]).setName(edit["to"])
    elif "insert_sheet" in edit:
        doc.Sheets.insertNewByName(edit["insert_sheet"], edit["at"])
        sheet = doc.Sheets.getByName(edit["insert_sheet"])
        for r, row in enumerate(edit["rows"]):
            for c, text in enumerate(row):
                sheet.getCellByPosition(c, r).setString(text)
    elif "copy_row" in edit:
        sheet = sheet_of(doc, edit)
        source = sheet.getCellRangeByPosition(0, edit["copy_row"] - 1, 199, edit["copy_row"] - 1)
        sheet.copyRange(sheet.getCellByPosition(0, edit["to"] - 1).getCellAddress(), source.getRangeAddress())
    elif "header" in edit:
        sheet = sheet_of(doc, edit)
        sheet.getCellByPosition(column_of(sheet, edit["header"]), 0).setString(edit["to"])
    elif "string" in edit:
        sheet = sheet_of(doc, edit)
        sheet.getCellByPosition(column_of(sheet, edit["column"]), edit["row"] - 1).setString(edit["string"])
    else:
        sheet = sheet_of(doc, edit)
        controller = doc.getCurrentController()
        controller.setActiveSheet(sheet)
        controller.select(sheet.getCellByPosition(column_of(sheet, edit["column"]), edit["row"] - 1))
        dispatcher = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.DispatchHelper",
                                                                      context)
        dispatcher.executeDispatch(controller.getFrame(), ".uno:EnterString", "", 0,
                                   (prop("StringName", edit["type"]),))


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        job = json.load(f)
    env = dict(os.environ)
    if job.get("locale"):
        posix = job["locale"].replace("-", "_") + ".UTF-8"
        env.update(LC_ALL=posix, LANG=posix, LANGUAGE=job["locale"].split("-")[0])
    pipe = "quorvel_calc_edit_%d" % os.getpid()
    office = subprocess.Popen(["soffice", "-env:UserInstallation=" + job["profile"], "--headless", "--norestore",
                               "--nologo", "--accept=pipe,name=%s;urp;" % pipe],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        context = connect(pipe)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        load = [prop("Hidden", True)]
        if job.get("csv_in"):
            load += [prop("FilterName", "Text - txt - csv (StarCalc)"), prop("FilterOptions", job["csv_in"])]
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(job["in"])), "_blank", 0,
                                           tuple(load))
        for edit in job["edits"]:
            apply(context, doc, edit)
        store = [prop("FilterName", job["filter"]), prop("Overwrite", True)]
        if job.get("filter_options"):
            store.append(prop("FilterOptions", job["filter_options"]))
        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(job["out"])), tuple(store))
        # The file is saved once storeToURL returns; an office that goes away while the document closes
        # (the headless build sometimes does) has nothing more to give.
        try:
            doc.close(True)
        except Exception:
            pass
    finally:
        office.terminate()
        try:
            office.wait(timeout=30)
        except Exception:
            office.kill()


main()
