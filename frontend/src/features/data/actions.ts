// The actions that move data out of and back into Salesforce: export query results, read an edited file,
// compare it with the org and push the chosen rows. Each owns its notifications and resolves with its
// answer, or null once it has told the user why there is none; screens only keep the answer.
import type { QueryClient } from "@tanstack/react-query";
import { exportQueryResults, type ExportHistoryEntry, type ExportQueryArgs } from "../../bridge/data";
import {
  computeSyncDiff,
  excelLiveDiff,
  excelLiveRead,
  excelLiveRebase,
  executeSync,
  readImportFile,
  type DateLocale,
  type DiffResult,
  type ImportedFile,
  type SyncResult,
} from "../../bridge/sync";
import { SPREADSHEET_HOST } from "../../frame/platform";
import { errorText } from "../../lib/errors";
import { notify } from "../../lib/notify";
import { isLiveSheetPath, parseLiveSheetPath } from "../../lib/shared";
import { counted } from "../../ui/plural";
import { reportFailure, reportSalesforceFailure } from "../../ui/failure";
import { idsMissingText, successfulInserts } from "../update/model";
import { EXPORT_HISTORY_KEY } from "./hooks";

const ID_WRITE_BACK_WARNING_MS = 15_000;

export async function exportResultsAction(
  args: ExportQueryArgs,
  queryClient: QueryClient,
): Promise<ExportHistoryEntry | null> {
  try {
    const entry = await exportQueryResults(args);
    const n = entry.record_count ?? 0;
    notify.success(`Exported ${counted(n, "record")} to ${entry.file_path}`);
    void queryClient.invalidateQueries({ queryKey: EXPORT_HISTORY_KEY });
    return entry;
  } catch (err) {
    reportFailure("Export failed", err);
    return null;
  }
}

export async function readFileAction(filePath: string, dateLocale: DateLocale): Promise<ImportedFile | null> {
  try {
    return await readImportFile(filePath, dateLocale);
  } catch (err) {
    reportFailure("Failed to read file", err);
    return null;
  }
}

export async function readLiveSheetAction(
  workbook: string,
  sheet: string,
  objectName: string | null,
  connectionName: string | null,
): Promise<ImportedFile | null> {
  try {
    return await excelLiveRead(workbook, sheet, objectName, connectionName);
  } catch (err) {
    notify.error(`Reading the sheet from ${SPREADSHEET_HOST} failed: ${errorText(err)}`);
    return null;
  }
}

export async function compareAction(
  filePath: string,
  connectionId: string,
  objectName: string,
  dateLocale: DateLocale,
  queryClient: QueryClient,
): Promise<DiffResult | null> {
  try {
    if (isLiveSheetPath(filePath)) {
      const { workbook, sheet } = parseLiveSheetPath(filePath);
      return await excelLiveDiff(workbook, sheet, connectionId, objectName);
    }
    return await computeSyncDiff(filePath, connectionId, objectName, dateLocale);
  } catch (err) {
    reportSalesforceFailure(err, "Diff failed", queryClient);
    return null;
  }
}

/**
 * Pushes the review as it came back from the compare. After a live sheet's push the new record ids are
 * written back into the sheet; when that falls short the user is warned, since a second Apply would create
 * those records again. The write-back never fails the apply.
 */
export async function applyAction(
  diff: DiffResult,
  sourceFilePath: string | null,
  selection: number[] | null,
  queryClient: QueryClient,
): Promise<SyncResult | null> {
  let result: SyncResult;
  try {
    result = await executeSync(diff, sourceFilePath, selection);
  } catch (err) {
    reportSalesforceFailure(err, "Sync failed", queryClient);
    return null;
  }
  void queryClient.invalidateQueries({ queryKey: ["sync_history"] });
  if (sourceFilePath !== null && isLiveSheetPath(sourceFilePath)) {
    const { workbook, sheet } = parseLiveSheetPath(sourceFilePath);
    let missing: number;
    try {
      const answer = await excelLiveRebase(workbook, sheet, diff, result);
      missing = typeof answer?.idsMissing === "number" ? answer.idsMissing : successfulInserts(result);
    } catch {
      missing = successfulInserts(result);
    }
    if (missing > 0) notify.warning(idsMissingText(missing), ID_WRITE_BACK_WARNING_MS);
  }
  return result;
}
