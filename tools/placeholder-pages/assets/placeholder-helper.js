export function describe(page) {
  return `loaded:${page}`;
}
