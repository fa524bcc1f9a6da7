// Moves one owner's records of one object to an active user: the users to choose from (all but the
// owner), the records the owner holds, and the new owner written to exactly those records.
import { useQuery } from "@tanstack/react-query";
import { type ReactNode, useState } from "react";
import { listOrgUsers } from "../../bridge/admin";
import { applyOwnerReassignment, previewOwnerReassignment } from "../../bridge/admin-fixes";
import { FixChoice, FixDialog, useFixPreview } from "./FixDialog";
import {
  ownerChoices,
  REASSIGN_WORDS,
  reassignButton,
  reassignDescription,
  USER_PLACEHOLDER,
} from "./fix-model";

const FIVE_MINUTES = 5 * 60_000;

/** The records to move: one owner's records of one object. */
export interface ReassignGroup {
  objectName: string;
  ownerId: string;
  ownerName: string;
}

/** The last cell of an owner table's row: the button that opens the move of that row's records. */
export function ReassignCell({
  group,
  onPick,
}: {
  group: ReassignGroup;
  onPick: (group: ReassignGroup) => void;
}) {
  return (
    <td className="row-action">
      <button type="button" className="btn" onClick={() => onPick(group)}>
        Reassign
      </button>
    </td>
  );
}

/**
 * The reassignment an owner table offers: `pick` opens the dialog for a row's records, `dialog` is what
 * to draw meanwhile, and `onMoved` follows a finished write with the group it moved.
 */
export function useReassign(
  connectionId: string,
  orgName: string,
  deactivated: boolean,
  onMoved: (group: ReassignGroup) => void,
): { pick: (group: ReassignGroup) => void; dialog: ReactNode } {
  const [moving, setMoving] = useState<ReassignGroup | null>(null);
  const dialog =
    moving === null ? null : (
      <ReassignDialog
        connectionId={connectionId}
        orgName={orgName}
        group={moving}
        deactivated={deactivated}
        onCancel={() => setMoving(null)}
        onDone={() => {
          setMoving(null);
          onMoved(moving);
        }}
      />
    );
  return { pick: setMoving, dialog };
}

export function ReassignDialog({
  connectionId,
  orgName,
  group,
  deactivated,
  onCancel,
  onDone,
}: {
  connectionId: string;
  orgName: string;
  group: ReassignGroup;
  /** The owner is a deactivated user (the Inactive Owners tab); the description says so. */
  deactivated: boolean;
  onCancel: () => void;
  onDone: () => void;
}) {
  // Shared with the Team tab's user list: active users only.
  const users = useQuery({
    queryKey: ["org_users", connectionId],
    queryFn: () => listOrgUsers(connectionId, null),
    staleTime: FIVE_MINUTES,
  });
  const preview = useFixPreview(["owner", connectionId, group.objectName, group.ownerId], () =>
    previewOwnerReassignment(connectionId, group.objectName, group.ownerId),
  );
  const [userId, setUserId] = useState("");
  const choices = ownerChoices(users.data ?? [], group.ownerId);
  // The chosen user, while the list offers them.
  const user = choices.some((c) => c.id === userId) ? users.data?.find((u) => u.id === userId) : undefined;
  const userName = user?.name ?? null;
  const text = reassignDescription(group.objectName, deactivated);

  return (
    <FixDialog
      words={REASSIGN_WORDS}
      description={
        <>
          {text.before}
          <strong>{group.ownerName}</strong>
          {text.after}
        </>
      }
      choice={(writing) => (
        <>
          <FixChoice
            label="New owner"
            value={user?.id ?? ""}
            disabled={users.isPending || writing}
            onChange={setUserId}
          >
            <option value="" disabled>
              {USER_PLACEHOLDER}
            </option>
            {choices.map((c) => (
              <option key={c.id} value={c.id}>
                {c.text}
              </option>
            ))}
          </FixChoice>
          {users.isError && <p className="audit-error small">Couldn't load the users.</p>}
        </>
      )}
      chosen={user !== undefined}
      preview={preview}
      connectionId={connectionId}
      orgName={orgName}
      objectName={group.objectName}
      confirm={[["New owner", userName ?? "-"]]}
      applyLabel={(n) => reassignButton(n, userName)}
      onApply={(ids) => applyOwnerReassignment(connectionId, group.objectName, ids, user?.id ?? "")}
      onCancel={onCancel}
      onDone={onDone}
    />
  );
}
