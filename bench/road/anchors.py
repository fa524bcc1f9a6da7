# The peers the main-road benchmark measures itself against, each timing only its own work and printing
# "<seconds>". Usage: anchors.py NAME WORKDIR [ARGS]; WORKDIR holds the pages and files the benchmark made.
import csv, glob, json, os, sys, time, urllib.parse, urllib.request

def flatten(prefix, record, out):
    for key, value in record.items():
        if key == "attributes":
            continue
        name = prefix + key
        if isinstance(value, dict):
            flatten(name + ".", value, out)
        else:
            out[name] = value

def pages(work):
    return [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(work, "pages", "*.json")))]

def query(work):
    bodies = pages(work)
    started = time.perf_counter()
    rows, columns, total = [], set(), 0
    for i, body in enumerate(bodies):
        page = json.loads(body)
        if i == 0:
            total = page["totalSize"]
        for record in page["records"]:
            flat = {}
            flatten("", record, flat)
            columns.update(flat)
            rows.append(flat)
    ordered = sorted(columns)
    for flat in rows:
        for column in ordered:
            flat.setdefault(column, None)
    text = json.dumps({"total_size": total, "fetched_count": len(rows),
                       "records": [dict(sorted(r.items())) for r in rows], "columns": ordered},
                      separators=(",", ":"), ensure_ascii=False)
    return time.perf_counter() - started, len(text)

def load_rows(work):
    bodies = pages(work)
    rows, columns = [], set()
    for body in bodies:
        for record in json.loads(body)["records"]:
            flat = {}
            flatten("", record, flat)
            columns.update(flat)
            rows.append(flat)
    ordered = sorted(columns)
    return ordered, [[r.get(c) for c in ordered] for r in rows]

def csv_write(work):
    columns, rows = load_rows(work)
    started = time.perf_counter()
    with open(os.path.join(work, "anchor.csv"), "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(columns)
        w.writerows(rows)
    return time.perf_counter() - started, len(rows)

def xlsx_write(work):
    import openpyxl
    columns, rows = load_rows(work)
    started = time.perf_counter()
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("Data")
    sheet.append(columns)
    for row in rows:
        sheet.append(row)
    book.save(os.path.join(work, "anchor.xlsx"))
    return time.perf_counter() - started, len(rows)

def csv_read(work, path):
    started = time.perf_counter()
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    return time.perf_counter() - started, len(rows)

def xlsx_read(work, path):
    import openpyxl
    started = time.perf_counter()
    book = openpyxl.load_workbook(path, read_only=True)
    rows = [list(r) for r in book["Data"].iter_rows(values_only=True)]
    return time.perf_counter() - started, len(rows)

def diff(work, path, base, token, batch):
    started = time.perf_counter()
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        header = next(reader)
        rows = list(reader)
    id_at = header.index("Id")
    fields = [c for c in header if c != "Id" and "." not in c]
    org = {}
    for start in range(0, len(rows), batch):
        ids = ", ".join("'" + r[id_at] + "'" for r in rows[start:start + batch])
        soql = "SELECT Id, " + ", ".join(fields) + " FROM Account WHERE Id IN (" + ids + ")"
        url = base + "/services/data/v62.0/query?" + urllib.parse.urlencode({"q": soql})
        request = urllib.request.Request(url, headers={"Authorization": "Bearer " + token})
        for record in json.loads(urllib.request.urlopen(request).read())["records"]:
            org[record["Id"]] = record
    changes = []
    for number, row in enumerate(rows):
        record = org.get(row[id_at])
        changed = {}
        for i, column in enumerate(header):
            if column not in fields:
                continue
            value = record.get(column) if record else None
            text = "" if value is None else ("true" if value is True else "false" if value is False else str(value))
            if text != row[i]:
                changed[column] = {"old": value, "new": row[i]}
        changes.append({"row": number + 2, "changes": changed})
    text = json.dumps(changes, separators=(",", ":"), ensure_ascii=False)
    return time.perf_counter() - started, len(text)

name, work = sys.argv[1], sys.argv[2]
args = sys.argv[3:]
table = {"query": query, "csv_write": csv_write, "xlsx_write": xlsx_write, "csv_read": csv_read,
         "xlsx_read": xlsx_read, "diff": diff}
if name == "diff":
    seconds, _ = diff(work, args[0], args[1], args[2], int(args[3]))
else:
    seconds, _ = table[name](work, *args)
print("%.6f" % seconds)
