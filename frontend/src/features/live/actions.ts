// Opening a query as a live workbook, from the open panel or from Search CRM: the note, the fresh status
// and the new active sheet.
import type { QueryClient } from "@tanstack/react-query";
import { excelLivePull, type LivePullResult } from "../../bridge/live";
import { errorText } from "../../lib/errors";
import { notify } from "../../lib/notify";
import { refetchLiveStatus, setActiveSheet } from "./hooks";
import { pullFailureText, pullSuccessText } from "./model";

export async function pullLiveAction(
  connectionId: string,
  soql: string,
  label: string | null,
  queryClient: QueryClient,
): Promise<LivePullResult | null> {
  try {
    const result = await excelLivePull(connectionId, soql, label);
    notify.success(pullSuccessText(result));
    refetchLiveStatus(queryClient);
    setActiveSheet({ workbook: result.workbook, sheet: result.sheet });
    return result;
  } catch (err) {
    notify.error(pullFailureText(errorText(err)));
    return null;
  }
}
