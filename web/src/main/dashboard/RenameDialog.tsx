import { Button, CloseButton, Dialog, Field, Input, Portal } from '@chakra-ui/react';
import { useEffect, useState } from 'react';
import { MAX_NAME_LENGTH, isValidName, sanitizeNameInput } from './names';

export interface RenameDialogProps {
  /** Element ids of the dialog and of its input. */
  id: string;
  inputId: string;
  title: string;
  currentName: string;
  open: boolean;
  onClose: () => void;
  /** A valid new name (possibly the current one, when sent with Enter). */
  onSubmit: (name: string) => void;
}

/**
 * The rename dialog of domains and modules. The input is filled with the current name on every
 * opening, drops leading white space as the user types and holds at most 35 characters. "Rename"
 * stays disabled for the unchanged name; Enter sends a valid name, also the unchanged one.
 */
export function RenameDialog({ id, inputId, title, currentName, open, onClose, onSubmit }: RenameDialogProps) {
  const [name, setName] = useState(currentName);
  useEffect(() => {
    if (open) setName(currentName);
    // Refilled only when the dialog opens: a reload that renames the record keeps what is typed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const valid = isValidName(name);
  const invalidLook = name !== '' && !valid;

  return (
    <Dialog.Root open={open} onOpenChange={(e) => !e.open && onClose()} placement="center" size="xs">
      <Portal>
        <Dialog.Backdrop />
        <Dialog.Positioner>
          <Dialog.Content id={id}>
            <Dialog.Header bg="blue.500" color="white" py="3">
              <Dialog.Title>{title}</Dialog.Title>
            </Dialog.Header>
            <Dialog.CloseTrigger asChild>
              <CloseButton size="sm" color="white" />
            </Dialog.CloseTrigger>
            <Dialog.Body pt="4" pb="6">
              <Field.Root invalid={invalidLook} gap="3">
                <Field.Label>New Name</Field.Label>
                <Input
                  id={inputId}
                  value={name}
                  placeholder={currentName}
                  maxLength={MAX_NAME_LENGTH}
                  borderColor={invalidLook ? 'red.500' : undefined}
                  onChange={(e) => setName(sanitizeNameInput(e.target.value))}
                  onKeyDown={(e) => {
                    if (e.key === 'Escape') onClose();
                    else if (e.key === 'Enter' && valid) onSubmit(name);
                  }}
                />
                <Button
                  w="full"
                  disabled={!valid || name === currentName}
                  onClick={() => {
                    onClose();
                    onSubmit(name);
                  }}
                >
                  Rename
                </Button>
              </Field.Root>
            </Dialog.Body>
          </Dialog.Content>
        </Dialog.Positioner>
      </Portal>
    </Dialog.Root>
  );
}
