// The frame of every profile and settings page.
import type { ReactNode } from "react";

export default function ProfileLayout({ children }: { children: ReactNode }) {
  return <div className="profile-layout mx-auto w-full max-w-3xl px-[var(--body-gutter)] py-6">{children}</div>;
}
