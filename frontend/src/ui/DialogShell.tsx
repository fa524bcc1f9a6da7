// The frame of every modal dialog: the backdrop, the focus trap, Escape to close, the title and, when
// given, the description the dialog is announced with.
import * as Dialog from "@radix-ui/react-dialog";
import type { ReactNode } from "react";

export function DialogShell({
  title,
  description,
  className,
  open = true,
  onClose,
  children,
}: {
  title: ReactNode;
  description?: ReactNode;
  /** Added to "dialog", for a wider or a particular dialog. */
  className?: string;
  open?: boolean;
  /** Asked by Escape and by a click on the backdrop; a dialog that may not close yet ignores it. */
  onClose: () => void;
  children: ReactNode;
}) {
  // Without a description the dialog must say so, or it would point at a text that is not there.
  const described = description === undefined ? { "aria-describedby": undefined } : {};
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className={className ? `dialog ${className}` : "dialog"} {...described}>
          <Dialog.Title className="dialog-title">{title}</Dialog.Title>
          {description === undefined ? null : (
            <Dialog.Description className="dialog-text">{description}</Dialog.Description>
          )}
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
