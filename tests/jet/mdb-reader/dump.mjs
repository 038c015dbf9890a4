// SPDX-License-Identifier: MIT
// node dump.mjs FILE [PASSWORD]: every table of FILE, system tables included,
// as read by the npm package mdb-reader, one JSON line per table's columns
// ({"table", "columns": [{"name", "type"}]}) and one per row ({"table",
// "row": [...]}). Values: null, booleans and numbers as they are, dates as
// milliseconds since 1970 (UTC), binary as hex, 64-bit integers as decimal
// text, attachments as their count of files; any other as its text.
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const [file, password] = process.argv.slice(2);
const reader = new MDBReader(readFileSync(file), { password });
const out = [];
const cell = (v) => {
  if (v === null || v === undefined) return null;
  if (v instanceof Date) return v.getTime();
  if (Buffer.isBuffer(v)) return v.toString("hex");
  if (typeof v === "bigint") return v.toString();
  if (Array.isArray(v)) return v.length;
  return v;
};
for (const name of reader.getTableNames({ normalTables: true, systemTables: true })) {
  // A table it cannot read (a column type it does not know) is said so.
  let columns, rows;
  try {
    const table = reader.getTable(name);
    columns = table.getColumns();
    rows = table.getData();
  } catch (e) {
    out.push(JSON.stringify({ table: name, error: String(e.message ?? e) }));
    continue;
  }
  out.push(JSON.stringify({ table: name, columns: columns.map((c) => ({ name: c.name, type: c.type })) }));
  for (const row of rows)
    out.push(JSON.stringify({ table: name, row: columns.map((c) => cell(row[c.name])) }));
}
process.stdout.write(out.join("\n") + "\n");
