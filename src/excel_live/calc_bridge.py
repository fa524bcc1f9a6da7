#!/usr/bin/python3
# The Calc bridge: the only code that touches the user's LibreOffice Calc. The program writes it out for
# every call and runs it as `python3 -I calc_bridge.py OP in.json out.json`; one run does one operation
# over a UNO pipe the user owns, writes out.json and exits 0, or writes one line to stderr and exits 1.
import json
import math
import os
import re
import stat
import sys
import time
from urllib.parse import quote, unquote

# hashlib, socket, subprocess and traceback are imported where they are needed: most runs find the pipe
# at once, and every module loaded counts against each call.

HOST = "LibreOffice Calc"
LINKS_SHEET = "Quorvel Links"
BASE_SHEET = "Quorvel Base"
HIDDEN_SHEETS = ("quorvel links", "quorvel base", "quorvel salesforce")
# CellBackColor is 0xRRGGBB in Calc; -1 is no fill.
FILLS = {"edit": 0xFFEB9C, "conflict": 0xFFC7CE, "new": 0xC6EFCE, "incoming": 0xDDEBF7}
NO_FILL = -1
LOGICAL = 1024  # com.sun.star.util.NumberFormat.LOGICAL
TEXT = 256  # com.sun.star.util.NumberFormat.TEXT, the format "@"
ADDRESS = re.compile(r"^([A-Z]{1,3})([1-9][0-9]{0,6})$")
PIPE_NAME = re.compile(r"^[A-Za-z0-9._-]{1,100}$")
PIPE_WAIT_SECONDS = 45.0


class BridgeError(Exception):
    pass


def setting(name, default=""):
    return os.environ.get(name) or default


def office_program():
    import shutil

    return shutil.which("soffice")


def office_has_windows():
    # The headless-only build (libreoffice-calc-nogui) lacks the X11 window plug-in beside its program, and
    # any window call aborts it; the build with a user interface has it.
    program = office_program()
    if program is None:
        return False
    folder = os.path.dirname(os.path.realpath(program))
    return os.path.exists(os.path.join(folder, "libvclplug_genlo.so"))


def has_display():
    return bool(setting("DISPLAY") or setting("WAYLAND_DISPLAY"))


# Without a display, or with an office that cannot open a window, the office runs headless: its workbooks
# are then loaded out of sight.
HEADLESS = bool(setting("QUORVEL_CALC_HEADLESS")) or not has_display() or not office_has_windows()


def host_facts():
    """What the screens tell the user before they try: is Calc there at all, and can it show a window."""
    import importlib.util

    installed = office_program() is not None and importlib.util.find_spec("uno") is not None
    return {"installed": installed, "visible": installed and not HEADLESS}


# ---- where the office is -------------------------------------------------------------------------


def pipe_name():
    name = setting("QUORVEL_CALC_PIPE", "quorvel-calc")
    if not PIPE_NAME.match(name):
        raise BridgeError("Bad pipe name {}".format(name))
    return name


def osl_pipe_path(name):
    # LibreOffice keeps its named pipes as Unix sockets in /tmp, one name space per user.
    return "/tmp/OSL_PIPE_{}_{}".format(os.getuid(), name)


def profile_url():
    profile = setting("QUORVEL_CALC_PROFILE")
    if profile:
        return profile if profile.startswith("file://") else "file://" + quote(os.path.abspath(profile))
    config = setting("XDG_CONFIG_HOME") or os.path.join(os.path.expanduser("~"), ".config")
    return "file://" + quote(os.path.join(config, "libreoffice", "4"))


def single_instance_path():
    # The office of a profile listens on a socket named after the MD5 of the profile's URL in UTF-16LE,
    # each byte in hex without zero padding.
    import hashlib

    digest = hashlib.md5(profile_url().encode("utf-16-le")).digest()
    return osl_pipe_path("SingleOfficeIPC_" + "".join("{:x}".format(b) for b in digest))


def own_socket(path):
    """True for a socket of this user, False when nothing is there; anything else is refused."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return False
    if not stat.S_ISSOCK(st.st_mode) or st.st_uid != os.getuid():
        raise BridgeError("Refusing {}: it is not a socket of this user".format(path))
    return True


def keep_private(path):
    """The office makes its pipe with its own umask; only this user may connect to ours."""
    if stat.S_IMODE(os.lstat(path).st_mode) & 0o077:
        os.chmod(path, 0o600)


def answers(path):
    if not own_socket(path):
        return False
    import socket

    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    probe.settimeout(2.0)
    try:
        probe.connect(path)
        return True
    except (ConnectionRefusedError, FileNotFoundError):
        return False  # left behind by an office that has gone
    except OSError:
        return True  # there, but busy with another caller
    finally:
        probe.close()


def soffice_command():
    command = ["soffice"]
    if setting("QUORVEL_CALC_PROFILE"):
        command.append("-env:UserInstallation=" + profile_url())
    if HEADLESS:
        command.append("--headless")
    command += ["--nodefault", "--norestore", "--accept=pipe,name={};urp;".format(pipe_name())]
    return command


def start_soffice():
    import subprocess

    # A new session, so the office outlives this run and the runner's time-out never reaches it.
    subprocess.Popen(soffice_command(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, start_new_session=True, close_fds=True)


def wait_for_pipe(path):
    deadline = time.monotonic() + PIPE_WAIT_SECONDS
    while time.monotonic() < deadline:
        if own_socket(path):
            return True
        time.sleep(0.05)
    return False


class Office:
    """One URP bridge to the office, disposed before the run ends so that exit is quick."""

    def __init__(self, uno_module, name):
        self.uno = uno_module
        local = uno_module.getComponentContext()
        smgr = local.ServiceManager
        connector = smgr.createInstanceWithContext("com.sun.star.connection.Connector", local)
        connection = connector.connect("pipe,name=" + name)
        factory = smgr.createInstanceWithContext("com.sun.star.bridge.BridgeFactory", local)
        self.bridge = factory.createBridge("", "urp", connection, None)
        remote = self.bridge.getInstance("StarOffice.ComponentContext")
        self.desktop = remote.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", remote)

    def close(self):
        try:
            self.bridge.dispose()
        except Exception:
            pass


def attach(uno_module, may_start=False):
    """The office over our pipe, or None when no office of the user's profile runs."""
    name = pipe_name()
    path = osl_pipe_path(name)
    if own_socket(path):
        keep_private(path)
        try:
            return Office(uno_module, name)
        except Exception:
            pass  # a pipe left behind by an office that has gone
    import subprocess

    if answers(single_instance_path()):
        # The running office takes the pipe from a second soffice, which hands it over and quits. A busy
        # machine may take long over it; the pipe wait below then decides.
        try:
            subprocess.run(soffice_command(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=PIPE_WAIT_SECONDS, close_fds=True)
        except subprocess.TimeoutExpired:
            pass
    elif may_start:
        start_soffice()
    else:
        return None
    if not wait_for_pipe(path):
        return None
    keep_private(path)
    deadline = time.monotonic() + PIPE_WAIT_SECONDS
    while True:
        try:
            return Office(uno_module, name)
        except Exception:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def require(office):
    if office is None:
        raise BridgeError(HOST + " is not running")
    return office


# ---- workbooks, sheets, cells -----------------------------------------------------------------------


def spreadsheets(office):
    found = []
    components = office.desktop.getComponents().createEnumeration()
    while components.hasMoreElements():
        component = components.nextElement()
        try:
            if component.supportsService("com.sun.star.sheet.SpreadsheetDocument"):
                found.append(component)
        except Exception:
            pass
    return found


def workbook_name(book):
    url = book.getURL()
    if url:
        return unquote(url.rsplit("/", 1)[-1])
    return book.getTitle()


def find_workbook(office, name):
    for book in spreadsheets(office):
        if workbook_name(book).lower() == str(name).lower():
            return book
    raise BridgeError('Workbook "{}" is not open in {}'.format(name, HOST))


def sheet_named(book, name, required=True):
    sheets = book.getSheets()
    names = sheets.getElementNames()
    match = next((n for n in names if n == name), None)
    if match is None:
        match = next((n for n in names if n.lower() == str(name).lower()), None)
    if match is None:
        if required:
            raise BridgeError('Sheet "{}" is not in workbook "{}"'.format(name, workbook_name(book)))
        return None
    return sheets.getByName(match)


def column_index(letters):
    n = 0
    for ch in letters:
        n = n * 26 + (ord(ch) - 64)
    return n - 1


def parse_address(address):
    m = ADDRESS.match(address) if isinstance(address, str) else None
    if not m:
        raise BridgeError("Bad cell address {}".format(address))
    return column_index(m.group(1)), int(m.group(2)) - 1


def from_cell(value):
    if isinstance(value, str):
        return None if value == "" else value  # Calc stores no empty text
    if isinstance(value, float):
        if math.isnan(value) or math.isinf(value):
            return None
        if value.is_integer() and abs(value) < 2 ** 53:
            return int(value)
    return value


def to_cell(value):
    # Text goes in as text: setDataArray never parses it, so "=1+1" and "001" stay as typed.
    if value is None:
        return ""
    if isinstance(value, bool):
        return 1.0 if value else 0.0
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, str):
        return value
    return json.dumps(value, ensure_ascii=False)


class Formats:
    def __init__(self, book):
        self.formats = book.getNumberFormats()
        self.types = {}
        self.locale = self.formats.getByKey(0).Locale

    def is_logical(self, key):
        if key not in self.types:
            try:
                self.types[key] = bool(self.formats.getByKey(key).Type & LOGICAL)
            except Exception:
                self.types[key] = False
        return self.types[key]

    def boolean_key(self):
        return self.formats.getStandardFormat(LOGICAL, self.locale)

    def standard_key(self):
        return self.formats.getStandardIndex(self.locale)

    def text_key(self):
        return self.formats.getStandardFormat(TEXT, self.locale)


def logical_areas(book, sheet, formats, last_col, last_row):
    """The (first col, first row, last col, last row) areas within the block whose format is boolean."""
    areas = []
    groups = sheet.getUniqueCellFormatRanges()
    for i in range(groups.getCount()):
        group = groups.getByIndex(i)
        if not formats.is_logical(group.NumberFormat):
            continue
        for a in group.getRangeAddresses():
            if a.StartColumn <= last_col and a.StartRow <= last_row:
                areas.append((a.StartColumn, a.StartRow, min(a.EndColumn, last_col), min(a.EndRow, last_row)))
    return areas


def read_grid(book, sheet, formats):
    cursor = sheet.createCursor()
    cursor.gotoEndOfUsedArea(False)
    end = cursor.getRangeAddress()
    data = sheet.getCellRangeByPosition(0, 0, end.EndColumn, end.EndRow).getDataArray()
    rows = [[from_cell(v) for v in row] for row in data]
    if end.EndColumn == 0 and end.EndRow == 0 and rows[0][0] is None:
        return []
    for c0, r0, c1, r1 in logical_areas(book, sheet, formats, end.EndColumn, end.EndRow):
        for r in range(r0, r1 + 1):
            row = rows[r]
            for c in range(c0, c1 + 1):
                v = row[c]
                if isinstance(v, (int, float)) and not isinstance(v, bool):
                    row[c] = v != 0
    return rows


def hidden_grid(book, name, formats):
    sheet = sheet_named(book, name, required=False)
    return None if sheet is None else read_grid(book, sheet, formats)


def ranges_of(book, sheet, cells):
    """One cell-ranges container holding the given (col, row) cells."""
    uno = sys.modules["uno"]
    index = sheet.getRangeAddress().Sheet
    container = book.createInstance("com.sun.star.sheet.SheetCellRanges")
    addresses = tuple(uno.createUnoStruct("com.sun.star.table.CellRangeAddress", index, c, r, c, r)
                      for c, r in cells)
    container.addRangeAddresses(addresses, False)
    return container


class UndoStep:
    """Everything one operation writes to the user's cells is one step of the workbook's undo list."""

    def __init__(self, book):
        self.undo = book.getUndoManager()

    def __enter__(self):
        self.undo.enterUndoContext("Quorvel")

    def __exit__(self, *_):
        self.undo.leaveUndoContext()


def release(undo):
    try:
        undo.unlock()
    except Exception:
        pass  # not locked


def lock_undo(undo):
    """Locks the undo manager for one write. Calc 7.4 ends every write it would record by enabling undo
    again, which leaves the lock count standing but no longer in force (a bridge killed between its write
    and its unlock leaves it so): such a count is stepped down until the lock takes hold again."""
    for _ in range(64):
        undo.lock()
        if undo.isLocked():
            return
        release(undo)
        release(undo)


def unrecorded(book, write):
    """Runs one write of ours alone (a fill, a hidden sheet) with the undo manager locked, so Ctrl+Z never
    takes back a colour or the stored Salesforce copy instead of the user's own typing. Each call takes
    the lock anew (see lock_undo)."""
    undo = book.getUndoManager()
    lock_undo(undo)
    try:
        write()
    finally:
        release(undo)


def recorded(write):
    write()


def recover_undo(book):
    """A bridge killed mid-write leaves its undo context open (every later edit of the user would join
    it) or the undo manager locked (none would be recorded): close and release what is left."""
    undo = book.getUndoManager()
    for _ in range(64):
        if not undo.isLocked():
            break
        release(undo)
    for _ in range(64):  # contexts nest; the manager refuses a leave once none is open
        try:
            undo.leaveUndoContext()
        except Exception:
            break


def finish_write(book, saved):
    # A workbook the user had not changed is stored again, so only the user's own edits ask to be saved.
    if saved:
        book.store()
    return {"saved": saved}


# ---- operations -----------------------------------------------------------------------------------


def op_status(uno, _):
    # The host's facts come along, so one run tells the screens everything.
    office = attach(uno)
    if office is None:
        return {"running": False, "workbooks": [], "host": host_facts()}
    try:
        books = []
        for book in spreadsheets(office):
            names = book.getSheets().getElementNames()
            books.append({"name": workbook_name(book),
                          "sheets": [n for n in names if n.lower() not in HIDDEN_SHEETS],
                          "links": hidden_grid(book, LINKS_SHEET, Formats(book))})
        return {"running": True, "workbooks": books, "host": host_facts()}
    finally:
        office.close()


def bring_to_front(book):
    if HEADLESS:
        return  # any window call aborts a headless office
    try:
        window = book.getCurrentController().getFrame().getContainerWindow()
        window.setVisible(True)
        window.setFocus()
        window.toFront()
    except Exception:
        pass


def op_open(uno, doc):
    path = doc.get("path")
    if not isinstance(path, str) or not os.path.isabs(path):
        raise BridgeError("Bad path {}".format(path))
    office = require(attach(uno, may_start=True))
    try:
        url = uno.systemPathToFileUrl(path)
        for book in spreadsheets(office):
            if book.getURL() == url:
                bring_to_front(book)
                return {}
        from com.sun.star.beans import PropertyValue
        hidden = PropertyValue()
        hidden.Name, hidden.Value = "Hidden", HEADLESS
        book = office.desktop.loadComponentFromURL(url, "_blank", 0, (hidden,))
        if book is None:
            raise BridgeError("{} could not open {}".format(HOST, path))
        bring_to_front(book)
        return {}
    finally:
        office.close()


def op_show(uno, doc):
    office = require(attach(uno))
    try:
        book = find_workbook(office, doc.get("workbook"))
        sheet = sheet_named(book, doc.get("sheet"))
        controller = book.getCurrentController()
        # Switching only when needed: a switch enters text the user is typing on the other sheet.
        if controller is not None and controller.getActiveSheet().getName() != sheet.getName():
            controller.setActiveSheet(sheet)
        bring_to_front(book)
        return {}
    finally:
        office.close()


def op_read(uno, doc):
    office = require(attach(uno))
    try:
        book = find_workbook(office, doc.get("workbook"))
        sheet = sheet_named(book, doc.get("sheet"))
        formats = Formats(book)
        return {"sheet": sheet.getName(), "rows": read_grid(book, sheet, formats),
                "links": hidden_grid(book, LINKS_SHEET, formats), "base": hidden_grid(book, BASE_SHEET, formats)}
    finally:
        office.close()


def op_paint(uno, doc):
    office = require(attach(uno))
    try:
        book = find_workbook(office, doc.get("workbook"))
        sheet = sheet_named(book, doc.get("sheet"))
        clear = [parse_address(a) for a in doc.get("clear") or []]
        kinds = [(FILLS[k], [parse_address(a) for a in v]) for k, v in (doc.get("paint") or {}).items() if k in FILLS]
        saved = not book.isModified()
        recover_undo(book)

        def fill(cells, colour):
            unrecorded(book, lambda: setattr(ranges_of(book, sheet, cells), "CellBackColor", colour))

        if clear:
            fill(clear, NO_FILL)
        for colour, cells in kinds:
            if cells:
                fill(cells, colour)
        return finish_write(book, saved)
    finally:
        office.close()


def write_runs(sheet, entries):
    """Runs of consecutive rows in one column, each written as one block. Calc's undo of a block write leaves the cells that were empty before holding the new values, so those cells are
    written one by one, which Calc takes back properly; a null there has nothing to write."""
    entries.sort(key=lambda e: (e[0], e[1], e[2]))
    runs = []
    for col, row, _, value in entries:
        if runs and runs[-1][0] == col and runs[-1][1] + len(runs[-1][2]) - 1 == row:
            runs[-1][2][-1] = value  # the same cell again: the last write wins
        elif runs and runs[-1][0] == col and runs[-1][1] + len(runs[-1][2]) == row:
            runs[-1][2].append(value)
        else:
            runs.append([col, row, [value]])
    for col, row, values in runs:
        block = sheet.getCellRangeByPosition(col, row, col, row + len(values) - 1)
        was_empty = [before[0] == "" for before in block.getDataArray()]
        if not any(was_empty):
            block.setDataArray(tuple((v,) for v in values))
            continue
        start = 0
        while start < len(values):
            end = start
            while end < len(values) and was_empty[end] == was_empty[start]:
                end += 1
            if not was_empty[start]:
                sheet.getCellRangeByPosition(col, row + start, col, row + end - 1).setDataArray(
                    tuple((v,) for v in values[start:end]))
            else:
                for i in range(start, end):
                    write_empty_cell(sheet.getCellByPosition(col, row + i), values[i])
            start = end


def write_empty_cell(cell, value):
    if value == "":
        return  # a null or an empty text: the cell stays as empty as it was
    if isinstance(value, float):
        cell.setValue(value)
    else:
        cell.setString(value)  # never parsed, like setDataArray


def write_block(sheet, entries, run):
    """A hidden sheet holds plain values only: one block read, changed and written back."""
    c0 = min(e[0] for e in entries)
    r0 = min(e[1] for e in entries)
    c1 = max(e[0] for e in entries)
    r1 = max(e[1] for e in entries)
    block = sheet.getCellRangeByPosition(c0, r0, c1, r1)
    data = [list(row) for row in block.getDataArray()]
    for col, row, _, value in sorted(entries, key=lambda e: e[2]):
        data[row - r0][col - c0] = value
    run(lambda: block.setDataArray(tuple(tuple(row) for row in data)))


def fix_boolean_formats(book, sheet, formats, entries, kinds, run):
    flags = [kinds[e[2]] for e in entries]
    booleans = [(e[0], e[1]) for e, is_bool in zip(entries, flags) if is_bool]
    others = [(e[0], e[1]) for e, is_bool in zip(entries, flags) if not is_bool]
    if booleans:
        run(lambda: setattr(ranges_of(book, sheet, booleans), "NumberFormat", formats.boolean_key()))
    if others:
        last_col = max(c for c, _ in others)
        last_row = max(r for _, r in others)
        areas = logical_areas(book, sheet, formats, last_col, last_row)
        was_boolean = [(c, r) for c, r in others
                       if any(a[0] <= c <= a[2] and a[1] <= r <= a[3] for a in areas)]
        if was_boolean:
            run(lambda: setattr(ranges_of(book, sheet, was_boolean), "NumberFormat", formats.standard_key()))


def write_entries(book, sheet, entries, formats, kinds, run):
    """`run` makes each write of a hidden sheet unrecorded; the user's own sheet is written as one step."""
    if sheet.getName().lower() not in HIDDEN_SHEETS:
        write_runs(sheet, list(entries))
    elif len(entries) == 1:
        col, row, _, value = entries[0]
        run(lambda: sheet.getCellRangeByPosition(col, row, col, row).setDataArray(((value,),)))
    else:
        write_block(sheet, entries, run)
    fix_boolean_formats(book, sheet, formats, entries, kinds, run)


def op_set_cells(uno, doc):
    office = require(attach(uno))
    try:
        book = find_workbook(office, doc.get("workbook"))
        default_sheet = doc.get("sheet")
        targets = {}
        kinds = []
        for position, cell in enumerate(doc.get("cells") or []):
            col, row = parse_address(cell.get("a"))
            target = cell.get("s") or default_sheet
            value = cell.get("v")
            kinds.append(isinstance(value, bool))
            targets.setdefault(target, []).append((col, row, position, to_cell(value)))
        sheets = {name: sheet_named(book, name) for name in targets}
        saved = not book.isModified()
        formats = Formats(book)
        recover_undo(book)
        visible = [name for name in targets if name.lower() not in HIDDEN_SHEETS]
        hidden = [name for name in targets if name.lower() in HIDDEN_SHEETS]
        if visible:
            with UndoStep(book):
                for name in visible:
                    write_entries(book, sheets[name], targets[name], formats, kinds, recorded)
        for name in hidden:
            write_entries(book, sheets[name], targets[name], formats, kinds,
                          lambda write: unrecorded(book, write))
        return finish_write(book, saved)
    finally:
        office.close()


def rows_of(doc):
    rows = doc.get("rows")
    if not isinstance(rows, list) or not all(isinstance(row, list) for row in rows):
        raise BridgeError("Bad rows: a list of rows is needed")
    return rows


def write_rows(book, sheet, rows, text_cols):
    """Rows 1 to n of each text column formatted as text (within the block or not), then the rows as one
    block from A1, as wide as the first row: missing and null cells are left empty (Calc keeps no empty
    text from a block)."""
    width = len(rows[0]) if rows else 0
    if width == 0:
        return
    formats = Formats(book)
    columns = sorted(set(text_cols))
    if columns:
        uno = sys.modules["uno"]
        index = sheet.getRangeAddress().Sheet
        container = book.createInstance("com.sun.star.sheet.SheetCellRanges")
        container.addRangeAddresses(tuple(
            uno.createUnoStruct("com.sun.star.table.CellRangeAddress", index, c, 0, c, len(rows) - 1)
            for c in columns), False)
        container.NumberFormat = formats.text_key()
    data = tuple(tuple(to_cell(row[c]) if c < len(row) else "" for c in range(width)) for row in rows)
    sheet.getCellRangeByPosition(0, 0, width - 1, len(rows) - 1).setDataArray(data)
    booleans = [(c, r) for r, row in enumerate(rows) for c, v in enumerate(row[:width]) if isinstance(v, bool)]
    if booleans:
        ranges_of(book, sheet, booleans).NumberFormat = formats.boolean_key()


def op_write(uno, doc):
    rows = rows_of(doc)
    text_cols = doc.get("textCols") or []
    if not isinstance(text_cols, list) or not all(
            isinstance(c, int) and not isinstance(c, bool) and c >= 0 for c in text_cols):
        raise BridgeError("Bad textCols: a list of column indexes from 0 is needed")
    office = require(attach(uno))
    try:
        book = find_workbook(office, doc.get("workbook"))
        sheet = sheet_named(book, doc.get("sheet"))
        write_rows(book, sheet, rows, text_cols)
        controller = book.getCurrentController()
        if controller is not None and controller.getActiveSheet().getName() != sheet.getName():
            controller.setActiveSheet(sheet)
        return {}
    finally:
        office.close()


def op_write_links(uno, doc):
    rows = rows_of(doc)
    office = require(attach(uno))
    try:
        book = find_workbook(office, doc.get("workbook"))
        sheet = sheet_named(book, LINKS_SHEET)
        width = len(rows[0]) if rows else 0
        write_rows(book, sheet, rows, range(width))
        return {}
    finally:
        office.close()


OPS = {"status": op_status, "open": op_open, "show": op_show, "write": op_write, "read": op_read,
       "writeLinks": op_write_links, "paint": op_paint, "setCells": op_set_cells, "host": None}


# ---- output ---------------------------------------------------------------------------------------


def message_of(error):
    text = getattr(error, "Message", None) or str(error) or type(error).__name__
    return " ".join(str(text).split()) or type(error).__name__


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: calc_bridge.py OP in.json out.json\n")
        return 1
    op, in_path, out_path = sys.argv[1:]
    try:
        if op not in OPS:
            raise BridgeError("unknown op {}".format(op))
        with open(in_path, encoding="utf-8") as f:
            doc = json.load(f)
        if not isinstance(doc, dict):
            doc = {}
        if op == "host":
            out = host_facts()  # answers without python3-uno too
        else:
            import uno  # without python3-uno: "No module named 'uno'", which the runner explains
            out = OPS[op](uno, doc)
        # Cells come through from_cell, which already turns NaN and infinities into null.
        text = json.dumps(out, ensure_ascii=False, allow_nan=False, separators=(",", ":"))
        # Readable by this user alone, whatever the umask: the document holds the user's records.
        fd = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
        with open(fd, "w", encoding="utf-8") as f:
            f.write(text)
        return 0
    except Exception as error:
        sys.stderr.write(message_of(error) + "\n")
        if os.environ.get("QUORVEL_EXCEL_DEBUG"):
            import traceback

            traceback.print_exc(file=sys.stderr)
        return 1


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    sys.stderr.flush()
    # The bridge to the office is disposed and out.json is closed: skip the interpreter's and the UNO
    # runtime's tear-down, which costs every call tens of milliseconds.
    os._exit(code)
