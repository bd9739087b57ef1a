// A value that follows another once it has stayed the same for `ms`: typed
// text settles before it is searched.
import { useEffect, useState } from "react";

export function useSettled<T>(value: T, ms: number): T {
  const [v, setV] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setV(value), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return v;
}
