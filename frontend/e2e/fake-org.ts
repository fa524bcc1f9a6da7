// A small Salesforce org on loopback for the end-to-end tests: the token and user-info endpoints of the sign-in,
// and, in memory, just enough of the REST API for a query, an export and an update of Accounts.
import { createServer, type IncomingMessage, type Server } from "node:http";

export type FakeRecord = Record<string, string | null>;

/** One composite request the org received, as it received it. */
export interface CompositeCall {
  method: "POST" | "PATCH";
  object: string;
  records: Record<string, unknown>[];
}

export interface FakeOrg {
  server: Server;
  /** The loopback origin; the org's own addresses are this plus "/salesforce.com". */
  url: string;
  accounts: FakeRecord[];
  /** Every composite create and update, in order. */
  writes: CompositeCall[];
  /** The SOQL texts the org was asked, in order. */
  queries: string[];
  /** Requests the org had no answer for. */
  unknown: string[];
  close(): Promise<void>;
}

const API = "/services/data/v62.0";

function field(name: string, label: string, type: string, flags: Record<string, unknown> = {}) {
  return {
    name,
    label,
    type,
    nillable: true,
    updateable: true,
    createable: true,
    defaultedOnCreate: false,
    restrictedPicklist: false,
    picklistValues: [],
    filterable: true,
    sortable: true,
    relationshipName: null,
    referenceTo: [],
    ...flags,
  };
}

// What the global describe and the object's own describe both say of Account.
const ACCOUNT_SUMMARY = {
  name: "Account",
  label: "Account",
  labelPlural: "Accounts",
  queryable: true,
  createable: true,
  updateable: true,
};

const ACCOUNT_DESCRIBE = {
  ...ACCOUNT_SUMMARY,
  fields: [
    field("Id", "Account ID", "id", {
      nillable: false,
      updateable: false,
      createable: false,
      defaultedOnCreate: true,
    }),
    field("Name", "Account Name", "string", { nillable: false }),
    field("Phone", "Account Phone", "phone"),
    field("Industry", "Industry", "picklist", {
      picklistValues: ["Technology", "Finance", "Retail"].map((value) => ({
        value,
        label: value,
        active: true,
        defaultValue: false,
      })),
    }),
  ],
  childRelationships: [],
};

const GLOBAL_DESCRIBE = {
  encoding: "UTF-8",
  maxBatchSize: 200,
  sobjects: [
    { ...ACCOUNT_SUMMARY, custom: false },
    {
      name: "Note",
      label: "Note",
      labelPlural: "Notes",
      queryable: true,
      createable: true,
      updateable: true,
      custom: false,
    },
    {
      name: "AccountHistory",
      label: "Account History",
      labelPlural: "Account History",
      queryable: false,
      createable: false,
      updateable: false,
      custom: false,
    },
  ],
};

function seedAccounts(): FakeRecord[] {
  return [
    { Id: "001FAKE00000001AAA", Name: "Acme Loopback", Phone: "(555) 010-0001", Industry: "Technology" },
    { Id: "001FAKE00000002AAA", Name: "Globex Local", Phone: "(555) 010-0002", Industry: "Finance" },
    { Id: "001FAKE00000003AAA", Name: "Initech Test", Phone: null, Industry: "Retail" },
  ];
}

/** The records a SOQL text asks for: its select list, its object, and an "Id IN (...)" filter if it has one. */
function answerSoql(org: FakeOrg, soql: string) {
  const m = /^\s*SELECT\s+(.+?)\s+FROM\s+(\w+)(.*)$/is.exec(soql);
  if (!m) return null;
  const [, select, object, rest] = m as unknown as [string, string, string, string];
  const table = object === "Account" ? org.accounts : [];
  let rows = table;
  const inList = /\bWHERE\s+Id\s+IN\s*\(([^)]*)\)/i.exec(rest);
  if (inList) {
    const ids = [...inList[1]!.matchAll(/'((?:[^'\\]|\\.)*)'/g)].map((x) => x[1]!);
    rows = table.filter((r) => ids.includes(r.Id ?? ""));
  }
  const limit = /\bLIMIT\s+(\d+)/i.exec(rest);
  if (limit) rows = rows.slice(0, Number(limit[1]));
  if (/^COUNT\(\)$/i.test(select.trim())) return { totalSize: rows.length, done: true, records: [] };
  const names = select.split(",").map((s) => s.trim());
  const records = rows.map((r) => {
    const out: Record<string, unknown> = {
      attributes: { type: object, url: `${API}/sobjects/${object}/${r.Id}` },
    };
    for (const name of names) out[name] = r[name] ?? null;
    return out;
  });
  return { totalSize: records.length, done: true, records };
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((done, fail) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (chunk: string) => (body += chunk));
    req.on("end", () => done(body));
    req.on("error", fail);
  });
}

export function startFakeOrg(): Promise<FakeOrg> {
  let created = 0;
  const server = createServer(async (req, res) => {
    const address = new URL(req.url ?? "/", "http://x");
    // The org's addresses carry a "/salesforce.com" prefix so that they pass the page's address check.
    const path = address.pathname.replace(/^\/salesforce\.com/, "");
    const json = (status: number, body: unknown) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    };
    const origin = `http://127.0.0.1:${(server.address() as { port: number }).port}/salesforce.com`;
    const method = req.method ?? "GET";
    const body = await readBody(req);
    // The sign-in page "logs in" at once: back to the app's callback with a code and the state it was given.
    if (path === "/services/oauth2/authorize") {
      const back = new URL(address.searchParams.get("redirect_uri") ?? "http://127.0.0.1:1/");
      back.searchParams.set("code", "e2e-code");
      back.searchParams.set("state", address.searchParams.get("state") ?? "");
      res.writeHead(302, { Location: back.toString() });
      return res.end();
    }
    if (path.endsWith("/services/oauth2/token"))
      return json(200, {
        access_token: "e2e-access",
        refresh_token: "e2e-refresh",
        instance_url: origin,
        id: `${origin}/id/00D/005`,
        token_type: "Bearer",
        issued_at: String(Date.now()),
      });
    if (path === "/services/oauth2/userinfo") return json(200, { preferred_username: "e2e@example.com" });
    if (path === "/services/data/") return json(200, [{ label: "Winter '25", url: API, version: "62.0" }]);
    if (path === `${API}/`) return json(200, {});
    if (path === `${API}/limits/`) return json(200, { DailyApiRequests: { Max: 15000, Remaining: 14000 } });
    if (path === `${API}/sobjects/` && method === "GET") return json(200, GLOBAL_DESCRIBE);
    if (path === `${API}/sobjects/Account/describe/` && method === "GET") return json(200, ACCOUNT_DESCRIBE);
    if (path === `${API}/query` || path === `${API}/query/`) {
      const soql = address.searchParams.get("q") ?? "";
      org.queries.push(soql);
      const answer = answerSoql(org, soql);
      if (answer) return json(200, answer);
      return json(400, [{ errorCode: "MALFORMED_QUERY", message: `cannot answer: ${soql}` }]);
    }
    if (path === `${API}/composite/sobjects/` && (method === "POST" || method === "PATCH")) {
      const sent = JSON.parse(body) as { records: Record<string, unknown>[] };
      const object = String((sent.records[0]?.attributes as { type?: string } | undefined)?.type ?? "");
      org.writes.push({ method, object, records: sent.records });
      const results = sent.records.map((record) => {
        if (method === "PATCH") {
          const target = object === "Account" ? org.accounts.find((a) => a.Id === record.Id) : undefined;
          if (target)
            for (const [k, v] of Object.entries(record))
              if (k !== "attributes") target[k] = v as string | null;
          return { id: String(record.Id), success: true, errors: [] };
        }
        created += 1;
        const prefix = object === "Account" ? "001" : object === "Note" ? "002" : "00X";
        const id = `${prefix}FAKENEW${String(created).padStart(8, "0")}`;
        if (object === "Account") {
          const row: FakeRecord = { Id: id };
          for (const [k, v] of Object.entries(record)) if (k !== "attributes") row[k] = v as string | null;
          org.accounts.push(row);
        }
        return { id, success: true, errors: [] };
      });
      return json(200, results);
    }
    org.unknown.push(`${method} ${path}`);
    json(404, [{ errorCode: "NOT_FOUND", message: path }]);
  });
  const org: FakeOrg = {
    server,
    url: "",
    accounts: seedAccounts(),
    writes: [],
    queries: [],
    unknown: [],
    close: () =>
      new Promise((done) => {
        server.close(() => done());
        // The app's HTTP client may keep a connection open; it must not hold the test up.
        server.closeAllConnections();
      }),
  };
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => {
      org.url = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
      done(org);
    }),
  );
}
