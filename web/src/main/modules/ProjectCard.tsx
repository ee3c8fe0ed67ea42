import { Card, HStack } from '@chakra-ui/react';
import type { DomainRecord, ProjectRecord } from '../../cloud/records';
import { useGlobalState } from '../GlobalState';
import { LaunchButtons } from '../launch/LaunchButtons';
import { ProjectMenu } from './ProjectMenu';

export interface ProjectCardProps {
  ownerId: string | undefined;
  domain: DomainRecord;
  projectInfo: ProjectRecord;
  handleUpdateDomainsAndProjects: () => void;
}

/** One module: its name and description, its menu (Admin Mode) and its launch buttons. */
export function ProjectCard({ ownerId, domain, projectInfo, handleUpdateDomainsAndProjects }: ProjectCardProps) {
  const { state } = useGlobalState();
  const adminMode = state.preferences?.ui_adminmode === true;
  const isProjectOwner = ownerId !== undefined && ownerId === projectInfo.projectOwner;
  return (
    <Card.Root flexDirection="row" w="full" minW="lg" bg="whiteAlpha.700" data-project-id={projectInfo.projectId}>
      {/* The body gives way to the buttons: a long name without a blank breaks where it must. */}
      <Card.Body p="app.card.padding" minW="0">
        <Card.Title fontSize="sm" overflowWrap="anywhere">
          {projectInfo.projectName}
        </Card.Title>
        {projectInfo.projectDescription ? <Card.Description>{projectInfo.projectDescription}</Card.Description> : null}
      </Card.Body>
      <Card.Footer alignItems="center" py="0">
        <HStack gap="2" className="project-card-actions">
          {adminMode && (
            <ProjectMenu
              projectId={projectInfo.projectId}
              isProjectOwner={isProjectOwner}
              domain={domain}
              projectInfo={projectInfo}
              handleUpdateDomainsAndProjects={handleUpdateDomainsAndProjects}
            />
          )}
          <LaunchButtons domain={domain} projectInfo={projectInfo} />
        </HStack>
      </Card.Footer>
    </Card.Root>
  );
}
