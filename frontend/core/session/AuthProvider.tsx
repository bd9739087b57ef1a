// The sign-in state for components.
import { createContext, useContext, useEffect, useSyncExternalStore, type ReactNode } from "react";
import { onReconnect } from "../connectivity";
import { session, type AuthState, type SessionController } from "./session";

export interface AuthValue extends AuthState {
  setIsAuthenticated: (value: boolean) => void;
  login: () => void;
  logout: () => Promise<void>;
  revalidateUserData: () => Promise<void>;
  markOnboardingCompleted: () => void;
}

const AuthContext = createContext<SessionController | null>(null);

export function AuthProvider({
  children,
  controller = session,
}: {
  children: ReactNode;
  controller?: SessionController;
}) {
  useEffect(() => {
    void controller.revalidateUserData();
    const online = () => void controller.revalidateUserData();
    window.addEventListener("online", online);
    // the browser stays "online" when only the service is out of reach
    const stop = onReconnect(online);
    return () => {
      window.removeEventListener("online", online);
      stop();
    };
  }, [controller]);
  return <AuthContext.Provider value={controller}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const controller = useContext(AuthContext);
  if (!controller) throw new Error("useAuth must be used within an AuthProvider");
  const state = useSyncExternalStore(controller.subscribe, () => controller.snapshot);
  return {
    ...state,
    setIsAuthenticated: controller.setIsAuthenticated,
    login: controller.login,
    logout: controller.logout,
    revalidateUserData: controller.revalidateUserData,
    markOnboardingCompleted: controller.markOnboardingCompleted,
  };
}
