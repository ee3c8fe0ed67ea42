import { Button, Dialog, Text } from '@chakra-ui/react';
import { FrameDialog } from '../dashboard/FrameDialog';

export interface DeleteProjectProps {
  projectId: string;
  projectName: string;
  isOpen: boolean;
  onClose: () => void;
  onConfirm: () => void;
}

/** Asks before a module is deleted for good. */
export function DeleteProject({ projectId, projectName, isOpen, onClose, onConfirm }: DeleteProjectProps) {
  if (!isOpen) return null;
  // An alert for assistive technology, which the kit would also keep open on a click outside;
  // this question closes on one like on Escape, the close button and "Cancel".
  return (
    <FrameDialog
      title="Delete module"
      tone="red"
      onClose={onClose}
      role="alertdialog"
      closeOnInteractOutside
      size="xs"
      motionPreset="slide-in-bottom"
    >
      <Dialog.Body pt="4">
        <Text fontWeight="bold">{projectName || projectId}</Text>
        <br />
        <Text>All associated data will be permanently removed and cannot be recovered.</Text>
        <br />
        <Text>
          <b>Note:</b> This delete action cannot be undone.
        </Text>
      </Dialog.Body>
      <Dialog.Footer>
        <Button colorPalette="red" bg="red.500" color="white" aria-label="Delete module" onClick={onConfirm}>
          Yes
        </Button>
        <Button variant="outline" onClick={onClose}>
          Cancel
        </Button>
      </Dialog.Footer>
    </FrameDialog>
  );
}
