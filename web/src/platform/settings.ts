// The page settings of this build. The native side hands them to every page, together with the
// window's label, before any page script runs; they are fixed when the build is configured.

export type PageSettingsRecord = Record<string, unknown>;

export function injectedPageSettings(): PageSettingsRecord {
  const found = typeof window !== 'undefined' ? window.__VELLORA_INTERNALS__?.metadata.pageSettings : undefined;
  return found && typeof found === 'object' ? found : {};
}
