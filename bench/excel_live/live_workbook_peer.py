#!/usr/bin/python3
# The peer of the live-workbook benchmark: openpyxl writing the same coloured workbook as our writer (the
# data sheet, the links sheet, two very hidden copies, the defined names, the conditional formats and the
# picklist drop-down) for ROWS generated records. Prints the seconds it took.
import sys
import time

from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell
from openpyxl.formatting.rule import FormulaRule
from openpyxl.styles import Border, Font, PatternFill, Side
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation

COLUMNS = ["Id", "Name", "StageName", "Amount", "CloseDate", "IsWon", "Probability", "City"]
STAGES = ["Prospecting", "Qualification", "Proposal", "Closed Won", "Closed Lost"]


def record(i):
    return ["006" + str(i).zfill(15), "Deal " + str(i), STAGES[i % 5], 1000.5 + i, "2026-%02d-%02d" % (1 + i % 12, 1 + i % 28),
            i % 2 == 0, (i % 10) * 10, "City " + str(i % 50)]


def fill(rgb):
    return PatternFill(start_color=rgb, end_color=rgb, fill_type="solid")


def write_rows(ws, rows, header_font):
    for r, row in enumerate(rows):
        cells = []
        for value in row:
            cell = WriteOnlyCell(ws, value=value)
            if isinstance(value, str):
                cell.number_format = "@"
            if r == 0 and header_font:
                cell.font = header_font
            cells.append(cell)
        ws.append(cells)


def main():
    n, path = int(sys.argv[1]), sys.argv[2]
    start = time.perf_counter()
    rows = [COLUMNS] + [record(i) for i in range(n)]
    wb = Workbook(write_only=True)
    data = wb.create_sheet("Deals")
    data.freeze_panes = "A2"
    last, end = "H", n + 1001
    dashed = Side(style="dashed", color="C65911")
    missing = FormulaRule(formula=["AND(COUNTA($A2:$H2)>0,LEN(TRIM(B2))=0)"], fill=fill("F8CBAD"),
                          border=Border(left=dashed, right=dashed, top=dashed, bottom=dashed))
    for c, letter in enumerate("ABCDEFGH"):
        ref = "%s2:%s%d" % (letter, letter, end)
        if letter == "B":
            data.conditional_formatting.add(ref, missing)
        if c > 0:
            data.conditional_formatting.add(ref, FormulaRule(formula=[
                "AND(NOT(EXACT(QuorvelCell,QuorvelBase)),NOT(EXACT(QuorvelSalesforce,QuorvelBase)),"
                "NOT(EXACT(QuorvelCell,QuorvelSalesforce)))"], fill=fill("FFC7CE")))
            data.conditional_formatting.add(ref, FormulaRule(formula=[
                "AND(EXACT(QuorvelCell,QuorvelBase),NOT(EXACT(QuorvelSalesforce,QuorvelBase)))"], fill=fill("DDEBF7")))
            data.conditional_formatting.add(ref, FormulaRule(formula=[
                "AND(NOT(EXACT(QuorvelCell,QuorvelBase)),EXACT(QuorvelSalesforce,QuorvelBase))"], fill=fill("FFEB9C")))
        data.conditional_formatting.add(ref, FormulaRule(formula=['AND($A2="",COUNTA($A2:$H2)>0)'], fill=fill("C6EFCE")))
    validation = DataValidation(type="list", formula1='"' + ",".join(STAGES) + '"', allow_blank=True)
    validation.add("C2:C%d" % (n + 1))
    data.data_validations.append(validation)
    write_rows(data, rows, Font(bold=True))

    links = wb.create_sheet("Quorvel Links")
    links.sheet_state = "hidden"
    write_rows(links, [["sheet", "connection_id", "connection_name", "object_name", "soql", "pulled_at", "record_count",
                        "snapshot_id"],
                       ["Deals", "c1", "Org", "Opportunity", "SELECT ...", "2026-03-03T10:00:00Z", str(n), "snap"]], None)
    for name in ("Quorvel Base", "Quorvel Salesforce"):
        copy = wb.create_sheet(name)
        copy.sheet_state = "veryHidden"
        write_rows(copy, rows, None)

    def lookup(hidden):
        a, b = "'Deals'!$A1", "'%s'!$A$1:$A$%d" % (hidden, end)
        c = "'%s'!$A$1:$%s$%d" % (hidden, last, end)
        d = "MATCH('Deals'!A$1,'%s'!$A$1:$%s$1,0)" % (hidden, last)
        return 'IF(%s="",NA(),IF(EXACT(INDEX(%s,ROW(%s)),%s),INDEX(%s,ROW(%s),%s),INDEX(%s,MATCH(%s,%s,0),%s)))' % (
            a, b, a, a, c, a, d, c, a, b, d)

    wb.defined_names.append(DefinedName("QuorvelCell", attr_text="'Deals'!A1"))
    wb.defined_names.append(DefinedName("QuorvelBase", attr_text=lookup("Quorvel Base")))
    wb.defined_names.append(DefinedName("QuorvelSalesforce", attr_text=lookup("Quorvel Salesforce")))
    wb.save(path)
    print("%.3f" % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
