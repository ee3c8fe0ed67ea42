import { Button, Dialog, IconButton, Text } from '@chakra-ui/react';
import { useState } from 'react';
import { LuX } from 'react-icons/lu';
import { getProjectAccess, removeProjectAccess } from '../../cloud/domainApi';
import type { CollaboratorRecord } from '../../cloud/records';
import { error, info, userAction } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { FrameDialog } from '../dashboard/FrameDialog';
import { useGlobalState } from '../GlobalState';

export interface RemoveCollaboratorProps {
  projectId: string;
  userId: string;
  email: string;
  /** Shows a fresh list of the module's collaborators. */
  setCollaborators: (list: CollaboratorRecord[]) => void;
}

/** Takes one collaborator's access to the module back (the domain access stays). */
export function RemoveCollaborator({ projectId, userId, email, setCollaborators }: RemoveCollaboratorProps) {
  const { state } = useGlobalState();
  const [open, setOpen] = useState(false);
  const [removing, setRemoving] = useState(false);
  const parts = `email (${email}) - projectId (${projectId}) - userId (${userId})`;

  const remove = async () => {
    setOpen(false);
    userAction(`[RemoveCollaborator] Remove collaborator - ${parts}`);
    const { credentials } = state;
    const environment = state.config?.environment;
    if (!credentials) return;
    setRemoving(true);
    try {
      await removeProjectAccess(credentials, projectId, userId, environment);
    } catch {
      error(`[RemoveCollaborator] Failed to remove collaborator - ${parts}`);
      setRemoving(false);
      toaster.error({ title: 'Failed to remove collaborator' });
      return;
    }
    info(`[RemoveCollaborator] Success: Removed collaborator - ${parts}`);
    try {
      setCollaborators(await getProjectAccess(credentials, projectId, environment));
    } catch {
      // A failed reload leaves the list as it was.
    }
    setRemoving(false);
    toaster.success({ title: 'Collaborator removed successfully', description: `${email} access has been revoked.` });
  };

  return (
    <>
      <IconButton
        size="xs"
        bg="transparent"
        color="gray.700"
        aria-label="Remove collaborator from module"
        loading={removing}
        onClick={() => setOpen(true)}
      >
        <LuX size="16px" />
      </IconButton>
      {open && (
        <FrameDialog
          title="Revoke access?"
          tone="red"
          onClose={() => setOpen(false)}
          role="alertdialog"
          closeOnInteractOutside={false}
          size="xs"
          motionPreset="slide-in-bottom"
        >
          <Dialog.Body pt="4">
            <Text>
              Are you sure you want to revoke access for <b>{email}</b>?
            </Text>
            <br />
          </Dialog.Body>
          <Dialog.Footer>
            <Button bg="red.500" color="white" aria-label="Remove collaborator" onClick={() => void remove()}>
              Yes
            </Button>
            <Button variant="outline" onClick={() => setOpen(false)}>
              Cancel
            </Button>
          </Dialog.Footer>
        </FrameDialog>
      )}
    </>
  );
}
