// Small parts the player's views share: icon buttons, artwork, the time display's choice.
import type { ReactNode } from "react";
import type { Track } from "../context";
import { pickImage } from "../display";

export const TIME_DISPLAY_KEY = "morvink:player-time-display";

export function IconButton({
  label,
  onClick,
  disabled,
  active,
  children,
  className = "",
}: {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  active?: boolean;
  children: ReactNode;
  className?: string;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      aria-pressed={active}
      onClick={onClick}
      className={`rounded-full p-2 text-fg-2 hover:bg-hover hover:text-fg disabled:opacity-40 ${active ? "text-brand" : ""} ${className}`}
    >
      {children}
    </button>
  );
}

export function Artwork({ item, size }: { item: Track | null; size: number }) {
  const src = pickImage(item?.images);
  return src ? (
    <img
      src={src}
      alt=""
      width={size}
      height={size}
      className="shrink-0 rounded-md object-cover"
      style={{ width: size, height: size }}
    />
  ) : (
    <div className="shrink-0 rounded-md bg-hover" style={{ width: size, height: size }} />
  );
}
