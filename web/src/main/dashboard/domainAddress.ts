/**
 * The address of a domain's Modules page: the id as one segment of its own, whatever characters
 * it holds. Its full stops are escaped too: the router resolves a segment ".." or "." before it
 * matches, and the row of such an id would leave the dashboard or land on no page.
 */
export const domainPath = (domainId: string) => `/dashboard/${encodeURIComponent(domainId).replace(/\./g, '%2E')}`;

/**
 * The domain id in the address of a Modules page, read from the address itself: the router's own
 * value for the segment turns an escaped "%2F" into "/" as it does an escaped "/", so the ids
 * "a/b" and "a%2Fb" would both open "a/b". Null when the segment is no valid escape.
 */
export function domainIdAt(pathname: string): string | null {
  const segment = pathname.replace(/\/+$/, '');
  try {
    return decodeURIComponent(segment.slice(segment.lastIndexOf('/') + 1));
  } catch {
    return null;
  }
}
