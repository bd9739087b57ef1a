// The modal sheet of the catalogue's forms: a titled dialog over a darkened
// layer that Escape or an outside press closes, except while `busy`.
import * as Dialog from "@radix-ui/react-dialog";
import type { ReactNode } from "react";

export function Sheet({
  title,
  className,
  width,
  busy = false,
  loading = false,
  onClose,
  children,
}: {
  title: string;
  /** The sheet's own class, for styles and tests. */
  className: string;
  /** Its width at most, in px. */
  width: number;
  busy?: boolean;
  /** Shown as busy while its content loads. */
  loading?: boolean;
  onClose(): void;
  children: ReactNode;
}) {
  return (
    <Dialog.Root open onOpenChange={(o) => !o && !busy && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[160] bg-black/60" />
        <Dialog.Content
          data-selection-keep
          aria-describedby={undefined}
          aria-busy={loading}
          style={{ width: `min(94vw, ${width}px)` }}
          className={`${className} fixed left-1/2 top-1/2 z-[160] -translate-x-1/2 -translate-y-1/2 rounded-2xl border border-[var(--color-glass-border)] bg-glass-strong p-6 shadow-xl`}
        >
          <Dialog.Title className="text-lg font-bold">{title}</Dialog.Title>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
