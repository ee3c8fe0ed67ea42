import { Button, Dialog, Field, Input } from '@chakra-ui/react';
import { useRef, useState } from 'react';
import { LuPlus } from 'react-icons/lu';
import { postProject } from '../../cloud/domainApi';
import type { DomainRecord } from '../../cloud/records';
import { error, info, userAction } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { useGlobalState } from '../GlobalState';
import { FrameDialog } from '../dashboard/FrameDialog';
import { MAX_NAME_LENGTH, isValidName, sanitizeNameInput } from '../dashboard/names';
import { idTokenSub } from '../dashboard/session';

export interface CreateProjectProps {
  domain: DomainRecord;
  handleUpdateDomainsAndProjects: () => void;
}

const FAILED_TEXT = 'Try again in a few moments or restart the app. If the problem persists, contact customer support';

/** "New module" and its dialog; only the domain's owner has it. */
export function CreateProject({ domain, handleUpdateDomainsAndProjects }: CreateProjectProps) {
  const { state } = useGlobalState();
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [touched, setTouched] = useState(false);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  const valid = isValidName(name);

  if (!state.credentials || idTokenSub(state.cognitoUserSession) !== domain.domainOwner) return null;

  const close = () => {
    setOpen(false);
    setName('');
    setTouched(false);
  };

  const create = async () => {
    if (!valid || busyRef.current) return;
    const { credentials } = state;
    const environment = state.config?.environment;
    if (!credentials) {
      error('[CreateProject] Credentials does not exist');
      return;
    }
    if (!environment) {
      error('[CreateProject] Environment does not exist');
      return;
    }
    busyRef.current = true;
    setBusy(true);
    const ids = `"${name}" - dID(${domain.domainId})`;
    userAction(`[CreateProject] Create new project ${ids}`);
    try {
      await postProject(credentials, { domainId: domain.domainId, projectName: name.trim() }, environment);
      info(`[CreateProject] Success: New project created ${ids}`);
      handleUpdateDomainsAndProjects();
      busyRef.current = false;
      setBusy(false);
      toaster.success({ id: 'project-created', title: 'New module created', description: `"${name}"` });
      close();
    } catch {
      error(`[CreateProject] Failed to create new project ${ids}`);
      toaster.error({ id: 'project-created', title: 'Failed to create new module', description: FAILED_TEXT });
      busyRef.current = false;
      setBusy(false);
      close();
    }
  };

  return (
    <>
      <Button variant={'submenu' as never} size="xs" w="165px" aria-label="Create new module" onClick={() => setOpen(true)}>
        <LuPlus />
        New module
      </Button>
      {open && (
        <FrameDialog title="New module" tone="blue" onClose={close} size="xs" initialFocusEl={() => input.current}>
          <Dialog.Body pt="4" pb="6">
            <form
              autoComplete="off"
              onSubmit={(e) => {
                e.preventDefault();
                void create();
              }}
            >
              {/* The field gives its input this id, and its label points there. */}
              <Field.Root id="projectName" invalid={touched && !valid} gap="3">
                <Field.Label>Name</Field.Label>
                <Input
                  ref={input}
                  size="md"
                  border="1px solid #C7C9D9"
                  borderColor={touched && !valid ? 'red.500' : '#C7C9D9'}
                  placeholder="Enter module name"
                  maxLength={MAX_NAME_LENGTH}
                  value={name}
                  onChange={(e) => {
                    setTouched(true);
                    setName(sanitizeNameInput(e.target.value));
                  }}
                  onKeyDown={(e) => {
                    if (e.key === 'Escape') close();
                  }}
                />
                <Button type="submit" w="full" disabled={!valid || busy} loading={busy}>
                  Create module
                </Button>
              </Field.Root>
            </form>
          </Dialog.Body>
        </FrameDialog>
      )}
    </>
  );
}
