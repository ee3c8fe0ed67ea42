import { Box, Heading, HStack, Text, VStack } from '@chakra-ui/react';
import { useEffect, useState } from 'react';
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
  const [collaborators, setCollaborators] = useState<CollaboratorRecord[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    setLoading(true);
    if (!credentials) return;
    let current = true;
    getProjectAccess(credentials, projectInfo.projectId, environment).then(
      (list) => {
        if (!current) return;
        setCollaborators(list);
        setLoading(false);
      },
      (reason: unknown) => {
        // The placeholder stays until a later load succeeds.
        debug(`[CollaboratorsTabContent] ${reason instanceof Error ? reason.message : String(reason)}`);
      },
    );
    return () => {
      current = false;
    };
  }, [environment, credentials, projectInfo]);

  return (
    <VStack align="flex-start" gap="4">
      <Text>
        By sharing this training module with others inside your organization or external partners they will get full access to both
        the VR training module and the content management system to make changes.
      </Text>
      <InviteCollaboratorForm domain={domain} projectInfo={projectInfo} setCollaborators={setCollaborators} />
      <Heading size="sm">Collaborators</Heading>
      <HStack wrap="wrap" gap="4" id="collaborators">
        {loading ? (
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
