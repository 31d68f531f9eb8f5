import { t } from './i18n';

export class ApiError extends Error {}

interface Envelope<T> {
  ok: boolean;
  data?: T;
  error?: string;
}

async function send<T>(path: string, init: RequestInit): Promise<T> {
  let res: Response;
  try {
    // Relative to the page, which lives below the app gateway's prefix.
    res = await fetch(`api/${path}`, { credentials: 'same-origin', ...init });
  } catch {
    throw new ApiError(t('networkError'));
  }
  let env: Envelope<T> | undefined;
  try {
    env = (await res.json()) as Envelope<T>;
  } catch {
    env = undefined;
  }
  if (env && typeof env === 'object' && 'ok' in env) {
    if (env.ok) return env.data as T;
    // The server's own text is what the administrator must see.
    throw new ApiError(env.error || t('httpError', { status: res.status }));
  }
  throw new ApiError(t('httpError', { status: res.status }));
}

export function get<T>(path: string): Promise<T> {
  return send<T>(path, { method: 'GET' });
}

export function post<T>(path: string, body: unknown): Promise<T> {
  return send<T>(path, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      'X-QAV-Requested-With': 'fnos-control-ui',
    },
    body: JSON.stringify(body),
  });
}

export interface SystemInfo {
  hostname: string;
  os: string;
  time: string;
  uptimeSeconds?: number;
}

export interface Status {
  deviceId: string;
  dockerActionsEnabled: boolean;
  paired: boolean;
  relayConnected: boolean;
  roots: string[];
  serverUrl: string;
  serviceRunning: boolean;
  system: SystemInfo;
  version: string;
}

export interface ConfigInfo {
  deviceId: string;
  paired: boolean;
  relayConnected: boolean;
  serverUrl: string;
}

export interface FileEntry {
  directory: boolean;
  name: string;
  type: string;
}

export interface Listing {
  entries: FileEntry[];
  path: string;
}

// Docker Engine container summaries pass through unchanged; only these are used.
export interface Container {
  Id: string;
  Names?: string[];
  Image?: string;
  State?: string;
  Status?: string;
}

// Where MCP clients on the NAS connect (the token is never sent to the UI).
export interface McpEndpoint {
  url: string;
}
