import type { DomainRecord } from '../../cloud/records';

// Rules the dashboard and the Modules page share: names users type, the display name of the
// user menu, the developer-user test, the order of lists.

/** Domain and module names hold at most this many characters. */
export const MAX_NAME_LENGTH = 35;

/** What a name input keeps of a change: leading white space goes at once, the rest is cut to length. */
export function sanitizeNameInput(text: string): string {
  return text.replace(/^\s+/, '').slice(0, MAX_NAME_LENGTH);
}

/** Not empty after trimming, and no leading or trailing white space. */
export function isValidName(text: string): boolean {
  const trimmed = text.trim();
  return trimmed !== '' && trimmed === text;
}

/** The web view's locale-aware comparison; Array.prototype.sort is stable, so ties keep their order. */
export function sortByText<T>(list: readonly T[], key: (item: T) => string): T[] {
  return [...list].sort((a, b) => key(a).localeCompare(key(b)));
}

/**
 * The first piece of the name split at every "@" and ".", with its first character in upper
 * case and the rest in lower case; "Guest" for no name at all. A name that begins with "@" or
 * "." gives the empty text (the user menu shows "Guest" then).
 */
export function getDisplayNameOrReturnEmail(name: string | null | undefined): string {
  if (name === null || name === undefined) return 'Guest';
  const first = name.split(/[@.]/)[0];
  return first.charAt(0).toUpperCase() + first.slice(1).toLowerCase();
}

/** A user name that ends with "@" and one of the maker's e-mail domains, compared exactly. */
export function isDevUserName(username: string | null | undefined, devDomains: readonly string[]): boolean {
  if (!username) return false;
  return devDomains.some((domain) => domain !== '' && username.endsWith(`@${domain}`));
}

/** The user's own domains and those shared with the user, both in the order of `domains`. */
export function splitDomains(
  domains: readonly DomainRecord[],
  sub: string | undefined,
): { myDomains: DomainRecord[]; otherDomains: DomainRecord[] } {
  const myDomains: DomainRecord[] = [];
  const otherDomains: DomainRecord[] = [];
  for (const domain of domains) (sub !== undefined && domain.domainOwner === sub ? myDomains : otherDomains).push(domain);
  return { myDomains, otherDomains };
}
