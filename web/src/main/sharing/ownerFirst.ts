import type { CollaboratorRecord } from '../../cloud/records';

/** The domain owner's entry first; every other entry keeps the order of the reply. */
export function ownerFirst(list: readonly CollaboratorRecord[], domainOwner: string): CollaboratorRecord[] {
  const owner = list.filter((c) => c.userId === domainOwner);
  return [...owner, ...list.filter((c) => c.userId !== domainOwner)];
}
