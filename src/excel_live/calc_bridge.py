#!/usr/bin/python3
# The Calc bridge: the only code that touches the user's LibreOffice Calc. The program writes it out for
# every call and runs it as `python3 -I calc_bridge.py OP in.json out.json`; one run does one operation
# over a UNO pipe the user owns, writes out.json and exits 0, or writes one line to stderr and exits 1.
# This file is the script's first part: where the office is, and its workbooks, sheets and cells. The
# build appends calc_bridge_ops.py, the operations and the command line, so the two run as one script.
import contextlib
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
    command = soffice_command()
    office = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True, close_fds=True)
    if HEADLESS:
        note_started_office(office.pid, command)


def note_started_office(pid, command):
    """Names the headless office just started in the file the app gave, so that the app ends it when it
    stops (or at its next start). An office with a window is the user's to close, and is not named."""
    path = setting("QUORVEL_CALC_STARTED_FILE")
    if not path or not os.path.isabs(path):
        return
    profile = [arg for arg in command if arg.startswith("-env:UserInstallation=")]
    note = {"pid": pid, "pipe": pipe_name(), "profile_arg": profile[0] if profile else ""}
    partial = "{}.{}.partial".format(path, os.getpid())
    try:
        with open(partial, "w", encoding="utf-8") as out:
            json.dump(note, out)
        os.replace(partial, path)
    except OSError:
        try:
            os.remove(partial)
        except OSError:
            pass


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


# ---- messages -------------------------------------------------------------------------------------


def message_of(error):
    text = getattr(error, "Message", None) or str(error) or type(error).__name__
    return " ".join(str(text).split()) or type(error).__name__
