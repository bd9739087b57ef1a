// The modal confirmation of the desktop pages: a title, a body, a cancel and
// a confirm button. Clicking outside, Escape or cancel closes it.
import * as Dialog from "@radix-ui/react-dialog";

export function ConfirmDialog({
  open,
  title,
  body,
  cancel,
  confirm,
  onCancel,
  onConfirm,
}: {
  open: boolean;
  title: string;
  body: string;
  cancel: string;
  confirm: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/60" />
        <Dialog.Content className="fixed left-1/2 top-1/2 z-50 w-[min(92vw,400px)] -translate-x-1/2 -translate-y-1/2 rounded-2xl border border-[var(--color-glass-border)] bg-glass-strong p-6 shadow-xl">
          <Dialog.Title className="text-lg font-bold">{title}</Dialog.Title>
          <Dialog.Description className="mt-2 text-sm text-fg-2">{body}</Dialog.Description>
          <div className="mt-5 flex justify-end gap-2">
            <button type="button" onClick={onCancel} className="rounded-full px-4 py-2 text-fg-2 hover:bg-hover">
              {cancel}
            </button>
            <button
              type="button"
              onClick={onConfirm}
              className="rounded-full bg-[#ff5c5c] px-4 py-2 font-semibold text-black"
            >
              {confirm}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
