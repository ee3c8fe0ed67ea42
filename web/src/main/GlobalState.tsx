import type { CognitoUserSession } from 'amazon-cognito-identity-js';
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import type { IdentityCredentials } from '../cloud/cognito';
import { trace } from '../shared/log';

trace('[GlobalState] <GlobalStateProvider>');

// The main page's app-wide state: everything more than one of its screens needs. It lives as
// long as the page (which is never reloaded) and is not persisted: tokens go to config.json, the
// user-pool session to the library's own storage, the remembered e-mail to local storage.

export interface AppRecord {
  name: string;
  path: string;
  version: string;
}

/** The stored sign-in tokens of config.json (not the identity pool's credentials). */
export interface StoredCredentials {
  access_token: string;
  id_token: string;
  expiry_time: number;
}

/** The configuration exactly as read_config returns it, with config.json's field names. */
export interface Configuration {
  apps: AppRecord[];
  data_path: string;
  environment: 'production' | 'test' | string;
  credentials?: StoredCredentials | null;
  authtimeout?: number | null;
  [field: string]: unknown;
}

export interface Preferences {
  ui_adminmode: boolean;
  [field: string]: unknown;
}

/** The latest release of one application, as the update lookup names it. */
export interface UpdateInfo {
  url: string;
  version: string;
}

export type UpdateState = 'UP_TO_DATE' | 'UPDATE_AVAILABLE' | 'UPDATING';

/**
 * Every field is optional and absent until its first writer runs; a field is cleared by setting
 * it to undefined, never by deleting it.
 */
export interface GlobalState {
  config?: Configuration;
  /** The signed-in user's name, an e-mail address. */
  username?: string;
  cognitoUserSession?: CognitoUserSession;
  /** The identity pool's temporary credentials; always written together with the session. */
  credentials?: IdentityCredentials;
  preferences?: Preferences;
  isDevUser?: boolean;
  /** Keyed by the pages' application names. */
  appsUpdateInfo?: Partial<Record<string, UpdateInfo>>;
  appsUpdateStates?: Partial<Record<string, UpdateState>>;
  /** An application was uninstalled in this run; nothing resets it. */
  hasUninstalled?: boolean;
}

/**
 * The only way to change the state: a function of the current record that returns the next one,
 * made of every current field with only its own fields replaced. Completions that land one
 * after the other then never drop each other's fields.
 */
export type GlobalStateUpdate = (update: (current: GlobalState) => GlobalState) => void;

interface GlobalStateContextValue {
  state: GlobalState;
  setState: GlobalStateUpdate;
}

const GlobalStateContext = createContext<GlobalStateContextValue | null>(null);

export function GlobalStateProvider({ children, value }: { children?: ReactNode; value?: GlobalState }) {
  const [state, setRecord] = useState<GlobalState>(value ?? {});
  const setState = useCallback<GlobalStateUpdate>((update) => setRecord((current) => update(current)), []);
  const context = useMemo(() => ({ state, setState }), [state, setState]);
  return <GlobalStateContext.Provider value={context}>{children}</GlobalStateContext.Provider>;
}

export function useGlobalState(): GlobalStateContextValue {
  const context = useContext(GlobalStateContext);
  if (!context) throw new Error('useGlobalState must be used within a GlobalStateContext');
  return context;
}
