# The Calc bridge's second part: its operations and its command line. The build appends it to
# calc_bridge.py and the program runs the two as one script, so it uses the names defined there.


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


@contextlib.contextmanager
def open_workbook(uno, doc):
    """The workbook the request names, in an office that is already running; the connection is closed after."""
    office = require(attach(uno))
    try:
        yield find_workbook(office, doc.get("workbook"))
    finally:
        office.close()


def activate(book, sheet):
    # Switching only when needed: a switch enters text the user is typing on the other sheet.
    controller = book.getCurrentController()
    if controller is not None and controller.getActiveSheet().getName() != sheet.getName():
        controller.setActiveSheet(sheet)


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
    with open_workbook(uno, doc) as book:
        sheet = sheet_named(book, doc.get("sheet"))
        activate(book, sheet)
        bring_to_front(book)
        return {}


def op_read(uno, doc):
    with open_workbook(uno, doc) as book:
        sheet = sheet_named(book, doc.get("sheet"))
        formats = Formats(book)
        return {"sheet": sheet.getName(), "rows": read_grid(book, sheet, formats),
                "links": hidden_grid(book, LINKS_SHEET, formats), "base": hidden_grid(book, BASE_SHEET, formats)}


def op_paint(uno, doc):
    with open_workbook(uno, doc) as book:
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
    with open_workbook(uno, doc) as book:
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
    with open_workbook(uno, doc) as book:
        sheet = sheet_named(book, doc.get("sheet"))
        write_rows(book, sheet, rows, text_cols)
        activate(book, sheet)
        return {}


def op_write_links(uno, doc):
    rows = rows_of(doc)
    with open_workbook(uno, doc) as book:
        width = len(rows[0]) if rows else 0
        write_rows(book, sheet_named(book, LINKS_SHEET), rows, range(width))
        return {}


def op_store_and_close(uno, _):
    """Before the app ends the headless office it started: each workbook with changes is stored where it
    came from, then every workbook is closed, which also takes away the office's lock file beside it."""
    office = attach(uno)
    if office is None:
        return {"stored": 0, "closed": 0}
    stored = closed = 0
    failures = []
    try:
        for book in spreadsheets(office):
            name = workbook_name(book)
            try:
                if book.isModified() and book.hasLocation() and not book.isReadonly():
                    book.store()
                    stored += 1
            except Exception as error:
                # Not closed then: closing would drop the edit; the office ends with it unstored.
                failures.append("{}: {}".format(name, message_of(error)))
                continue
            try:
                book.close(True)
                closed += 1
            except Exception as error:
                failures.append("{}: {}".format(name, message_of(error)))
        return {"stored": stored, "closed": closed, "failures": failures}
    finally:
        office.close()


OPS = {"status": op_status, "storeAndClose": op_store_and_close, "open": op_open, "show": op_show, "write": op_write, "read": op_read,
       "writeLinks": op_write_links, "paint": op_paint, "setCells": op_set_cells, "host": None}


# ---- output ---------------------------------------------------------------------------------------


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
