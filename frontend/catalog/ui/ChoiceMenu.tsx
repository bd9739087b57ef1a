// A button that names the current choice and opens a menu of the others; the
// chosen one carries a check mark. Used for the sort and layout choices.
import { ChevronDown } from "lucide-react";
import { useState } from "react";
import { FloatingMenu } from "./Menu";

export function ChoiceMenu<T extends string>({
  name,
  label,
  value,
  choices,
  onChoose,
  disabled,
}: {
  /** What the choice is about ("Sort by"), for the button's accessible name. */
  name: string;
  /** A choice's shown text. */
  label(choice: T): string;
  value: T;
  choices: readonly T[];
  onChoose(choice: T): void;
  disabled?: boolean;
}) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  return (
    <>
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={!!at}
        aria-label={`${name}: ${label(value)}`}
        data-choice-menu={name}
        disabled={disabled}
        className="flex items-center gap-1 rounded-full bg-raised px-3 py-1.5 text-sm hover:bg-hover disabled:opacity-50"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setAt(at ? null : { x: document.dir === "rtl" ? r.right - 208 : r.left, y: r.bottom + 4 });
        }}
      >
        {label(value)}
        <ChevronDown size={14} aria-hidden />
      </button>
      {at && (
        <FloatingMenu
          x={Math.max(8, at.x)}
          y={at.y}
          onClose={() => setAt(null)}
          header={<p className="px-3 py-1.5 text-xs text-fg-3">{name}</p>}
          items={choices.map((c) => ({
            label: label(c),
            checked: c === value,
            onSelect: () => {
              if (c !== value) onChoose(c);
            },
          }))}
        />
      )}
    </>
  );
}
