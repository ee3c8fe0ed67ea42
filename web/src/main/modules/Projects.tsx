import { Skeleton, Text, VStack } from '@chakra-ui/react';
import { useEffect, useRef, useState } from 'react';
import type { DomainRecord, ProjectRecord } from '../../cloud/records';
import { getProjects } from '../../cloud/userApi';
import { debug, error, trace } from '../../shared/log';
import { useGlobalState } from '../GlobalState';
import { sortByText } from '../dashboard/names';
import { idTokenSub } from '../dashboard/session';
import { ProjectCard } from './ProjectCard';

trace('[Projects] <Projects>');

export interface ProjectsProps {
  domain: DomainRecord;
  handleUpdateDomainsAndProjects: () => void;
  forceProjectsUpdate: number;
}

export function Projects({ domain, handleUpdateDomainsAndProjects, forceProjectsUpdate }: ProjectsProps) {
  const { state } = useGlobalState();
  const { credentials } = state;
  const environment = state.config?.environment;
  // Absent until the first load succeeds: only then do the placeholders give way to the list.
  const [projects, setProjects] = useState<ProjectRecord[] | undefined>(undefined);
  const [loading, setLoading] = useState(false);
  const [failed, setFailed] = useState(false);
  const busy = useRef(false);
  const ownerId = idTokenSub(state.cognitoUserSession);

  useEffect(() => {
    if (busy.current || !credentials || !environment) return;
    busy.current = true;
    setLoading(true);
    getProjects(credentials, domain.domainId, environment)
      // Sorted before the success handler, so a list that cannot be sorted is a failed load.
      .then((list) => sortByText(list, (p) => p.projectName))
      .then(
        (sorted) => {
          setProjects(sorted);
          setFailed(false);
        },
        (reason: unknown) => {
          // Later reloads that fail keep the list as it was.
          error(`[Projects] Failed to get modules - dID(${domain.domainId})`);
          debug(`[Projects] ${reason instanceof Error ? reason.message : String(reason)}`);
          setFailed(true);
        },
      )
      .finally(() => {
        busy.current = false;
        setLoading(false);
      });
  }, [domain, credentials, environment, forceProjectsUpdate]);

  let content;
  if (projects === undefined && (loading || !failed)) {
    content = [0, 1, 2, 3, 4].map((i) => <Skeleton key={i} w="full" h="60px" borderRadius="12px" data-testid="project-skeleton" />);
  } else if (projects === undefined) {
    content = (
      <Text textAlign="center" fontSize="3xl" color="gray.300" fontStyle="italic">
        Modules could not be loaded
      </Text>
    );
  } else if (projects.length === 0) {
    content = (
      <Text textAlign="center" fontSize="3xl" color="gray.300" fontStyle="italic">
        No modules found
      </Text>
    );
  } else {
    content = projects.map((project) => (
      <ProjectCard
        key={project.projectId}
        ownerId={ownerId}
        domain={domain}
        projectInfo={project}
        handleUpdateDomainsAndProjects={handleUpdateDomainsAndProjects}
      />
    ));
  }

  return (
    <VStack id="projects" w="full" gap="2">
      {content}
    </VStack>
  );
}
