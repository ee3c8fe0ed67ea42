import { CloseButton, Dialog, Portal } from '@chakra-ui/react';
import type { DomainRecord, ProjectRecord } from '../../cloud/records';
import { CollaboratorsTabContent } from './CollaboratorsTabContent';

export interface ShareProjectProps {
  domain: DomainRecord;
  projectInfo: ProjectRecord;
  isOpen: boolean;
  onClose: () => void;
}

/** The share dialog of one module. */
export function ShareProject({ domain, projectInfo, isOpen, onClose }: ShareProjectProps) {
  return (
    <Dialog.Root
      open={isOpen}
      onOpenChange={(e) => !e.open && onClose()}
      placement="center"
      size="md"
      motionPreset="slide-in-bottom"
      scrollBehavior="inside"
      ids={{ content: 'share-project-dialog' }}
    >
      <Portal>
        <Dialog.Backdrop />
        <Dialog.Positioner>
          <Dialog.Content>
            <Dialog.Header bg="blue.500" color="white" py="3">
              <Dialog.Title>Share Training Module</Dialog.Title>
            </Dialog.Header>
            <Dialog.CloseTrigger asChild>
              <CloseButton size="sm" color="white" />
            </Dialog.CloseTrigger>
            <Dialog.Body pt="4" pb="6">
              <CollaboratorsTabContent domain={domain} projectInfo={projectInfo} />
            </Dialog.Body>
          </Dialog.Content>
        </Dialog.Positioner>
      </Portal>
    </Dialog.Root>
  );
}
