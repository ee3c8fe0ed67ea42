import { createContext, useContext, useState, type Dispatch, type ReactNode, type SetStateAction } from 'react';
import { trace } from '../shared/log';

trace('[GlobalState] <GlobalStateProvider>');

// The main page's app-wide state. Only what this page needs so far is typed in detail; the
// screens that come later add their fields here.

export interface AppRecord {
  name: string;
  path: string;
  version: string;
}

export interface Configuration {
  apps: AppRecord[];
  data_path: string;
  environment: 'production' | 'test' | string;
  credentials?: { access_token: string; id_token: string; expiry_time: number } | null;
  authtimeout?: number | null;
  [field: string]: unknown;
}

export interface GlobalState {
  config?: Configuration;
  [field: string]: unknown;
}

interface GlobalStateContextValue {
  state: GlobalState;
  setState: Dispatch<SetStateAction<GlobalState>>;
}

const GlobalStateContext = createContext<GlobalStateContextValue | null>(null);

export function GlobalStateProvider({ children, value }: { children?: ReactNode; value?: GlobalState }) {
  const [state, setState] = useState<GlobalState>(value ?? {});
  return <GlobalStateContext.Provider value={{ state, setState }}>{children}</GlobalStateContext.Provider>;
}

export function useGlobalState(): GlobalStateContextValue {
  const context = useContext(GlobalStateContext);
  if (!context) throw new Error('useGlobalState must be used within a GlobalStateContext');
  return context;
}
