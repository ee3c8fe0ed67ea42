import { HStack, Text } from '@chakra-ui/react';
import { LuUserRound } from 'react-icons/lu';
import type { CollaboratorRecord, DomainRecord, ProjectRecord } from '../../cloud/records';
import { useGlobalState } from '../GlobalState';
import { idTokenSub } from '../dashboard/session';
import { RemoveCollaborator } from './RemoveCollaborator';

export interface CollaboratorProps {
  email: string;
  userId: string;
  projectInfo: ProjectRecord;
  domain: DomainRecord;
  /** Shows a fresh list of the module's collaborators. */
  setCollaborators: (list: CollaboratorRecord[]) => void;
}

/** One entry of the access list; the domain owner's entry cannot be removed. */
export function Collaborator({ email, userId, projectInfo, domain, setCollaborators }: CollaboratorProps) {
  const { state } = useGlobalState();
  const isOwner = userId === domain.domainOwner;
  // " (You)" names the person looking at the dialog, never just whoever owns the domain.
  const isYou = isOwner && idTokenSub(state.cognitoUserSession) === userId;
  return (
    <HStack w="full" gap="2" data-collaborator={email}>
      <LuUserRound />
      {isOwner ? (
        <Text lineHeight="40px">{` ${email}${isYou ? ' (You)' : ''}`}</Text>
      ) : (
        <>
          <Text>{email}</Text>
          <HStack ml="auto">
            <RemoveCollaborator projectId={projectInfo.projectId} userId={userId} email={email} setCollaborators={setCollaborators} />
          </HStack>
        </>
      )}
    </HStack>
  );
}
