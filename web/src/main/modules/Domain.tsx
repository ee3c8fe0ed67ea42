import { Heading, HStack, Text, VStack } from '@chakra-ui/react';
import { useCallback, useState } from 'react';
import type { DomainRecord } from '../../cloud/records';
import { trace } from '../../shared/log';
import { useGlobalState } from '../GlobalState';
import { CreateProject } from './CreateProject';
import { Projects } from './Projects';

trace('[Domain] <Domain>');

export interface DomainProps {
  domain: DomainRecord;
  handleUpdateDomainsAndProjects: () => void;
}

/** The Modules page of one domain. */
export function Domain({ domain, handleUpdateDomainsAndProjects }: DomainProps) {
  const { state } = useGlobalState();
  const adminMode = state.preferences?.ui_adminmode === true;
  const [forceProjectsUpdate, setForceProjectsUpdate] = useState(0);

  // After a change of a module: reload this page's list, and the frame's domains.
  const refresh = useCallback(() => {
    setForceProjectsUpdate((n) => n + 1);
    handleUpdateDomainsAndProjects();
  }, [handleUpdateDomainsAndProjects]);

  return (
    <VStack id="Domain" gap="7" align="stretch">
      <HStack id="Domain-hstack" align="flex-end" justify="space-between">
        <VStack id="Domain-vstack-start" align="flex-start" gap="0">
          <Text fontSize="xs" color="gray.600">
            {domain.domainName}
          </Text>
          <Heading size="2xl" fontWeight="normal">
            Modules
          </Heading>
        </VStack>
        <VStack id="Domain-vstack-end" align="flex-end">
          {adminMode && <CreateProject domain={domain} handleUpdateDomainsAndProjects={handleUpdateDomainsAndProjects} />}
        </VStack>
      </HStack>
      <Projects domain={domain} handleUpdateDomainsAndProjects={refresh} forceProjectsUpdate={forceProjectsUpdate} />
    </VStack>
  );
}
