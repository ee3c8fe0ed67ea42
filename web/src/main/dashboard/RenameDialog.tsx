import { Button, Dialog, Field, Input } from '@chakra-ui/react';
import { FrameDialog } from './FrameDialog';
import { useState } from 'react';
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
export function RenameDialog(props: RenameDialogProps) {
  // Mounted only while open, like every dialog of these pages: nothing of a closed dialog stays
  // over the page, and each opening starts from the current name.
  return props.open ? <OpenRenameDialog {...props} /> : null;
}

function OpenRenameDialog({ id, inputId, title, currentName, onClose, onSubmit }: RenameDialogProps) {
  // Filled once per opening: a reload that renames the record keeps what is typed.
  const [name, setName] = useState(currentName);
  const valid = isValidName(name);
  const invalidLook = name !== '' && !valid;

  return (
    // The element id goes through `ids`: the dialog finds its own parts by their ids (outside
    // clicks, focus), so an id set on the part itself breaks it.
    <FrameDialog title={title} tone="blue" onClose={onClose} size="xs" ids={{ content: id }}>
      <Dialog.Body pt="4" pb="6">
        {/* The field gives its input this id, and its label points there. */}
        <Field.Root id={inputId} invalid={invalidLook} gap="3">
          <Field.Label>New Name</Field.Label>
          <Input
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
    </FrameDialog>
  );
}
