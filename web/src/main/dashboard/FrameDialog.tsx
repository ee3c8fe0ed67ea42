import { CloseButton, Dialog, Portal } from '@chakra-ui/react';
import type { ReactNode } from 'react';

export interface FrameDialogProps extends Omit<Dialog.RootProps, 'open' | 'onOpenChange' | 'children'> {
  title: string;
  /** Blue for the forms, red for the questions before something is taken away. */
  tone: 'blue' | 'red';
  /** Escape, the close button and (unless switched off) a click outside. */
  onClose: () => void;
  /** The body and the footer. */
  children: ReactNode;
}

/**
 * The frame of every dialog of the dashboard: centred, with a coloured head holding the title and
 * a close button. Callers mount one only while it is open: a closed dialog whose exit animation's
 * end went unreported stayed over the page and swallowed every click.
 */
export function FrameDialog({ title, tone, onClose, children, ...root }: FrameDialogProps) {
  return (
    <Dialog.Root open onOpenChange={(e) => !e.open && onClose()} placement="center" {...root}>
      <Portal>
        <Dialog.Backdrop />
        <Dialog.Positioner>
          <Dialog.Content>
            <Dialog.Header bg={`${tone}.500`} color="white" py="3">
              <Dialog.Title>{title}</Dialog.Title>
            </Dialog.Header>
            <Dialog.CloseTrigger asChild>
              <CloseButton size="sm" color="white" />
            </Dialog.CloseTrigger>
            {children}
          </Dialog.Content>
        </Dialog.Positioner>
      </Portal>
    </Dialog.Root>
  );
}
