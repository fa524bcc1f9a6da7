#!/usr/bin/python3
# Writes the files in this folder as the programs users edit exports with save them: LibreOffice Calc
# (headless, en-US and de-DE), openpyxl, XlsxWriter and pandas, and Excel's CSV formats byte for byte.
# Each holds the same three Accounts (the review tests' org holds them too) with what the program did to
# them: a merged area, numbers shown with leading zeros, error values, a blank after a header, dates as
# the locale writes them. Run it from anywhere with /usr/bin/python3 (needs python3-uno, python3-openpyxl,
# python3-xlsxwriter, python3-pandas); it rewrites every file.
import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ACME, BETA, GAMMA = "001000000000011AAA", "001000000000012AAA", "001000000000013AAA"
HEADER = ["Id", "Name", "Industry", "BillingCity", "Phone", "AccountNumber", "AnnualRevenue"]


def out(name):
    return os.path.join(HERE, name)


# The workbook every program writes: Industry merged over C2:C3 (the second cell emptied, as Excel and
# Calc's "empty the hidden cells" leave it), phones as numbers in text-formatted cells, account numbers
# as numbers formatted 000000 / 000, #N/A in a city, a number and #DIV/0! where Ids go.
def calc_workbook(path, locale):
    import uno
    from com.sun.star.beans import PropertyValue

    def prop(name, value):
        p = PropertyValue()
        p.Name, p.Value = name, value
        return p

    profile = tempfile.mkdtemp(prefix="calc-profile-")
    env = dict(os.environ)
    posix = locale.replace("-", "_") + ".UTF-8"
    env.update(LC_ALL=posix, LANG=posix, LANGUAGE=locale.split("-")[0])
    pipe = "make_files_%d" % os.getpid()
    office = subprocess.Popen(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
                               "--nologo", "--accept=pipe,name=%s;urp;" % pipe],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        for _ in range(600):
            try:
                context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                time.sleep(0.1)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
        sheet = doc.Sheets.getByIndex(0)
        sheet.setName("Data")
        formats = doc.NumberFormats
        lang = doc.CharLocale

        def number_format(code):
            key = formats.queryKey(code, lang, False)
            return key if key != -1 else formats.addNew(code, lang)

        for c, name in enumerate(HEADER):
            sheet.getCellByPosition(c, 0).setString(name)
        rows = [
            [ACME, "Acme", "Energy", "Boston", 14155550199, 123, 1000],
            [BETA, "Beta", "", "Zürich", 4930123456, 7, 1234.5],
            [GAMMA, "Gamma", "Retail", "=NA()", None, 42, 2500],
            [12345, "Delta", "Retail", "Lyon", None, None, None],
            ["=1/0", "Epsilon", "Retail", "Nice", None, None, None],
        ]
        for r, row in enumerate(rows, start=1):
            for c, value in enumerate(row):
                cell = sheet.getCellByPosition(c, r)
                if value is None or value == "":
                    continue
                if isinstance(value, str) and value.startswith("="):
                    cell.setFormula(value)
                elif isinstance(value, str):
                    cell.setString(value)
                else:
                    cell.setValue(float(value))
        text = number_format("@")
        for r in (1, 2):
            sheet.getCellByPosition(4, r).NumberFormat = text
        sheet.getCellByPosition(5, 1).NumberFormat = number_format("000000")
        sheet.getCellByPosition(5, 2).NumberFormat = number_format("000")
        sheet.getCellRangeByName("C2:C3").merge(True)
        doc.storeToURL(uno.systemPathToFileUrl(path), (prop("FilterName", "Calc MS Excel 2007 XML"),
                                                       prop("Overwrite", True)))
        try:
            doc.close(True)
        except Exception:
            pass
    finally:
        office.terminate()
        office.wait(timeout=30)
        shutil.rmtree(profile, ignore_errors=True)


def calc_csv(path, locale, rows, options, formats=()):
    """A sheet of text and number cells saved by Calc's CSV filter with `options`, in `locale`."""
    import uno
    from com.sun.star.beans import PropertyValue

    def prop(name, value):
        p = PropertyValue()
        p.Name, p.Value = name, value
        return p

    profile = tempfile.mkdtemp(prefix="calc-profile-")
    env = dict(os.environ)
    posix = locale.replace("-", "_") + ".UTF-8"
    env.update(LC_ALL=posix, LANG=posix, LANGUAGE=locale.split("-")[0])
    pipe = "make_csv_%d" % os.getpid()
    office = subprocess.Popen(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
                               "--nologo", "--accept=pipe,name=%s;urp;" % pipe],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        for _ in range(600):
            try:
                context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                time.sleep(0.1)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
        sheet = doc.Sheets.getByIndex(0)
        for r, row in enumerate(rows):
            for c, value in enumerate(row):
                cell = sheet.getCellByPosition(c, r)
                if value is None:
                    continue
                if isinstance(value, str) and value.startswith("="):
                    cell.setFormula(value)
                elif isinstance(value, str):
                    cell.setString(value)
                else:
                    cell.setValue(float(value))
        for (c, r), code in formats:
            key = doc.NumberFormats.queryKey(code, doc.CharLocale, False)
            if key == -1:
                key = doc.NumberFormats.addNew(code, doc.CharLocale)
            sheet.getCellByPosition(c, r).NumberFormat = key
        doc.storeToURL(uno.systemPathToFileUrl(path), (prop("FilterName", "Text - txt - csv (StarCalc)"),
                                                       prop("FilterOptions", options), prop("Overwrite", True)))
        try:
            doc.close(True)
        except Exception:
            pass
    finally:
        office.terminate()
        office.wait(timeout=30)
        shutil.rmtree(profile, ignore_errors=True)


def openpyxl_workbook(path):
    import openpyxl
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Data"
    sheet.append(HEADER)
    sheet.append([ACME, "Acme", "Energy", "Boston", 14155550199, 123, 1000])
    sheet.append([BETA, "Beta", None, "Zürich", 4930123456, 7, 1234.5])
    sheet.append([GAMMA, "Gamma", "Retail", "#N/A", None, 42, 2500])  # openpyxl keeps it an error value
    sheet.append([12345, "Delta", "Retail", "Lyon"])
    sheet.append(["#DIV/0!", "Epsilon", "Retail", "Nice"])
    for r in (2, 3):
        sheet.cell(r, 5).number_format = "@"
    sheet.cell(2, 6).number_format = "000000"
    sheet.cell(3, 6).number_format = "000"
    sheet.merge_cells("C2:C3")
    book.save(path)


def xlsxwriter_workbook(path):
    import xlsxwriter
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("Data")
    text = book.add_format({"num_format": "@"})
    six = book.add_format({"num_format": "000000"})
    three = book.add_format({"num_format": "000"})
    sheet.write_row(0, 0, HEADER)
    sheet.write_row(1, 0, [ACME, "Acme"])
    sheet.merge_range("C2:C3", "Energy")
    sheet.write_row(1, 3, ["Boston"])
    sheet.write_number(1, 4, 14155550199, text)
    sheet.write_number(1, 5, 123, six)
    sheet.write_number(1, 6, 1000)
    sheet.write_row(2, 0, [BETA, "Beta"])
    sheet.write_row(2, 3, ["Zürich"])
    sheet.write_number(2, 4, 4930123456, text)
    sheet.write_number(2, 5, 7, three)
    sheet.write_number(2, 6, 1234.5)
    sheet.write_row(3, 0, [GAMMA, "Gamma", "Retail"])
    sheet.write_formula(3, 3, "=NA()", None, "#N/A")
    sheet.write_row(3, 5, [42, 2500])
    sheet.write_number(4, 0, 12345)
    sheet.write_row(4, 1, ["Delta", "Retail", "Lyon"])
    sheet.write_formula(5, 0, "=1/0", None, "#DIV/0!")
    sheet.write_row(5, 1, ["Epsilon", "Retail", "Nice"])
    book.close()


def pandas_workbook(path):
    import pandas
    # A script that read the export, filled its blanks and wrote it back: pandas made the phones and
    # account numbers numbers.
    frame = pandas.DataFrame({
        "Id": [ACME, BETA, GAMMA],
        "Name": ["Acme", "Beta", "Gamma"],
        "Industry": ["Energy", "Energy", "Retail"],
        "BillingCity": ["Boston", "Zürich", "Paris"],
        "Phone": [14155550199, 4930123456, None],
        "AccountNumber": ["000123", "007", "42"],
        "AnnualRevenue": [1000, 1234.5, 2500],
    })
    frame.to_excel(path, sheet_name="Data", index=False, engine="openpyxl")


def excel_csv_files():
    # Excel's "CSV (Macintosh)": records end at a lone CR; a line break typed in a cell is a line feed,
    # which that format does not quote.
    mac = ("Id,Name,Description\r" + ACME + ",Acme,Line one\nLine two\r" + BETA + ",Beta,\"Quoted, one\nand two\"\r"
           + GAMMA + ",Gamma,Plain\r")
    with open(out("excel_mac.csv"), "wb") as f:
        f.write(mac.encode("ascii"))
    # A "sep=" first line, as users add for Excel (and Excel writes for some locales), then "CSV UTF-8"
    # with semicolons and CRLF.
    sep = ("sep=;\r\nId;Name;AnnualRevenue\r\n" + ACME + ";Acme;1000\r\n" + BETA + ";Beta;1234,5\r\n" + GAMMA
           + ";Gamma;2500\r\n")
    with open(out("excel_sep.csv"), "wb") as f:
        f.write(sep.encode("ascii"))
    # "Text (Tab delimited)" saved under a .csv name, beside its export's sidecar: the revenues keep
    # their decimal points; Gamma's is edited to 12.345.
    tab = ("Id\tName\tAnnualRevenue\r\n" + ACME + "\tAcme\t1000\r\n" + BETA + "\tBeta\t1234.5\r\n" + GAMMA
           + "\tGamma\t12.345\r\n")
    with open(out("excel_tab.csv"), "wb") as f:
        f.write(tab.encode("ascii"))


def main():
    calc_workbook(out("calc.xlsx"), "en-US")
    openpyxl_workbook(out("openpyxl.xlsx"))
    xlsxwriter_workbook(out("xlsxwriter.xlsx"))
    pandas_workbook(out("pandas.xlsx"))
    # Calc's CSV export in en-US (commas, as shown): a blank after a header, #N/A from a formula, the
    # account number shown as 000123, Acme's city edited.
    calc_csv(out("calc_en_us.csv"), "en-US",
             [["Id", "Name", "BillingCity ", "AccountNumber"],
              [ACME, "Acme", "Cambridge", 123],
              [BETA, "Beta", "Zürich", "007"],
              [GAMMA, "Gamma", "=NA()", 42]],
             "44,34,76,1,,0,false,true,true", [((3, 1), "000000")])
    # Calc's CSV export in de-DE (semicolons, decimal commas, dates as the locale shows them).
    calc_csv(out("calc_de_de.csv"), "de-DE",
             [["Id", "Name", "AnnualRevenue", "Founded__c"],
              [ACME, "Acme", 1000, 45296],
              [BETA, "Beta", 1234.5, 45297],
              [GAMMA, "Gamma", 2500, 45298]],
             "59,34,76,1,,0,false,true,true", [((3, 1), "DD.MM.YYYY"), ((3, 2), "DD.MM.YYYY"),
                                               ((3, 3), "DD.MM.YYYY")])
    excel_csv_files()


main()
