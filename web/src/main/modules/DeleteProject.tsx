import { Button, CloseButton, Dialog, Portal, Text } from '@chakra-ui/react';

export interface DeleteProjectProps {
  projectId: string;
  projectName: string;
  isOpen: boolean;
  onClose: () => void;
  onConfirm: () => void;
}

/** Asks before a module is deleted for good. */
export function DeleteProject({ projectId, projectName, isOpen, onClose, onConfirm }: DeleteProjectProps) {
  // Mounted only while open, like every dialog of these pages: nothing of it stays over the page.
  if (!isOpen) return null;
  return (
    <Dialog.Root
      role="alertdialog"
      open
      onOpenChange={(e) => !e.open && onClose()}
      placement="center"
      size="xs"
      motionPreset="slide-in-bottom"
    >
      <Portal>
        <Dialog.Backdrop />
        <Dialog.Positioner>
          <Dialog.Content>
            <Dialog.Header bg="red.500" color="white" py="3">
              <Dialog.Title>Delete module</Dialog.Title>
            </Dialog.Header>
            <Dialog.CloseTrigger asChild>
              <CloseButton size="sm" color="white" />
            </Dialog.CloseTrigger>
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
          </Dialog.Content>
        </Dialog.Positioner>
      </Portal>
    </Dialog.Root>
  );
}
