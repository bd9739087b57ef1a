// Usage events for components: user and product events of the signed-in user.
import { useCallback } from "react";
import { useAuth } from "../core/session/AuthProvider";
import { EVENTS, postProductEvent, postUserEvent, type UserEvent } from "../core/events";

export function useEventTracking() {
  const { userData } = useAuth();
  const id = userData?.id === undefined || userData?.id === null ? null : String(userData.id);
  const fireEvent = useCallback((event: UserEvent) => postUserEvent(id, event), [id]);
  const fireProductEvent = useCallback(
    (type: string, context?: Record<string, unknown>) => postProductEvent(id, type, context),
    [id],
  );
  return { fireEvent, fireProductEvent, EVENTS };
}
