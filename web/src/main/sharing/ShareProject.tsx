import { Dialog } from '@chakra-ui/react';
import { FrameDialog } from '../dashboard/FrameDialog';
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
  if (!isOpen) return null;
  return (
    <FrameDialog
      title="Share Training Module"
      tone="blue"
      onClose={onClose}
      size="md"
      motionPreset="slide-in-bottom"
      scrollBehavior="inside"
      ids={{ content: 'share-project-dialog' }}
    >
      <Dialog.Body pt="4" pb="6">
        <CollaboratorsTabContent domain={domain} projectInfo={projectInfo} />
      </Dialog.Body>
    </FrameDialog>
  );
}
