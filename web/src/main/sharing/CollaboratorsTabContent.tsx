import { Box, Heading, HStack, Text, VStack } from '@chakra-ui/react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getProjectAccess } from '../../cloud/domainApi';
import type { CollaboratorRecord, DomainRecord, ProjectRecord } from '../../cloud/records';
import { debug } from '../../shared/log';
import { useGlobalState } from '../GlobalState';
import { Collaborator } from './Collaborator';
import { InviteCollaboratorForm } from './InviteCollaboratorForm';
import { ownerFirst } from './ownerFirst';

export interface CollaboratorsProps {
  domain: DomainRecord;
  projectInfo: ProjectRecord;
}

export function CollaboratorsTabContent({ domain, projectInfo }: CollaboratorsProps) {
  const { state } = useGlobalState();
  const { credentials } = state;
  const environment = state.config?.environment;
  const projectId = projectInfo.projectId;
  // Absent until a list has come: the placeholder stands in for it. Every later list, the own
  // reloads' and those after an invitation or a removal, replaces it in place, so an open remove
  // dialog stays open across a reload.
  const [collaborators, setList] = useState<CollaboratorRecord[]>();
  // A list that comes after a newer one was shown is out of date.
  const generation = useRef(0);
  const setCollaborators = useCallback((list: CollaboratorRecord[]) => {
    generation.current += 1;
    setList(list);
  }, []);

  // Renewed credentials and new records of the same module (the dashboard refreshes its domains
  // every few minutes) do not reload the list; the module and the environment do.
  const latestCredentials = useRef(credentials);
  latestCredentials.current = credentials;
  const hasCredentials = credentials !== undefined;
  const shownFor = useRef(projectId);

  useEffect(() => {
    if (shownFor.current !== projectId) {
      shownFor.current = projectId;
      generation.current += 1;
      setList(undefined);
    }
    const signing = latestCredentials.current;
    if (!signing) return;
    const started = generation.current;
    let current = true;
    getProjectAccess(signing, projectId, environment).then(
      (list) => {
        if (current && generation.current === started) setCollaborators(list);
      },
      (reason: unknown) => {
        // The placeholder, or the list shown, stays until a later load succeeds.
        debug(`[CollaboratorsTabContent] ${reason instanceof Error ? reason.message : String(reason)}`);
      },
    );
    return () => {
      current = false;
    };
  }, [environment, hasCredentials, projectId, setCollaborators]);

  return (
    <VStack align="flex-start" gap="4">
      <Text>
        By sharing this training module with others inside your organization or external partners they will get full access to both
        the VR training module and the content management system to make changes.
      </Text>
      <InviteCollaboratorForm domain={domain} projectInfo={projectInfo} setCollaborators={setCollaborators} />
      <Heading size="sm">Collaborators</Heading>
      <HStack wrap="wrap" gap="4" id="collaborators">
        {collaborators === undefined ? (
          <Box w="416px" h="40px" borderRadius="8px" bg="gray.100" data-testid="collaborators-placeholder" />
        ) : (
          ownerFirst(collaborators, domain.domainOwner).map((c) => (
            <Collaborator
              key={c.userId}
              email={c.email}
              userId={c.userId}
              projectInfo={projectInfo}
              domain={domain}
              setCollaborators={setCollaborators}
            />
          ))
        )}
      </HStack>
    </VStack>
  );
}
