import { Button, Fieldset, HStack, Input, Text } from '@chakra-ui/react';
import { useState } from 'react';
import { useForm } from 'react-hook-form';
import { LuCheck } from 'react-icons/lu';
import { getProjectAccess } from '../../cloud/domainApi';
import type { CollaboratorRecord, DomainRecord, ProjectRecord } from '../../cloud/records';
import { postDomainAccess, postProjectAccess } from '../../cloud/userApi';
import { pageSettings } from '../../settings';
import { error, info, userAction } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { useGlobalState } from '../GlobalState';
import { EMAIL_PATTERN } from './emailPattern';

export interface InviteCollaboratorFormProps {
  domain: DomainRecord;
  projectInfo: ProjectRecord;
  /** Shows a fresh list of the module's collaborators. */
  setCollaborators: (list: CollaboratorRecord[]) => void;
}

export function inviteFailedDescription(): string {
  const support = pageSettings().supportEmailAddress ?? '';
  return `The provided email address is not registered with Vellora. Please ensure the recipient has an account, or contact ${support} for assistance.`;
}

/** Invites one registered user to the module and its domain. */
export function InviteCollaboratorForm({ domain, projectInfo, setCollaborators }: InviteCollaboratorFormProps) {
  const { state } = useGlobalState();
  const [sending, setSending] = useState(false);
  const [shared, setShared] = useState(false);
  const { register, handleSubmit, reset, formState } = useForm<{ email: string }>({
    mode: 'onChange',
    defaultValues: { email: '' },
  });
  const valid = formState.isValid;

  const invite = async ({ email }: { email: string }) => {
    userAction(`[InviteCollaboratorForm] Inviting project collaborator - "${email}" - dID(${domain.domainId}) - pID(${projectInfo.projectId})`);
    setSending(true);
    const { credentials } = state;
    const environment = state.config?.environment;
    if (!credentials) {
      setSending(false);
      return;
    }
    try {
      // Both grants together; the invitation counts only when both are given.
      await Promise.all([
        postDomainAccess(credentials, { email, domainId: domain.domainId }, environment),
        postProjectAccess(credentials, { email, projectId: projectInfo.projectId }, environment),
      ]);
    } catch {
      error(`[InviteCollaboratorForm] Failed to invite collaborator - "${email}"`);
      setSending(false);
      toaster.error({ title: 'Invitation could not be sent', description: inviteFailedDescription(), duration: 10000 });
      reset();
      setShared(false);
      return;
    }
    info(`[InviteCollaboratorForm] Success: Invited collaborator - "${email}"`);
    try {
      setCollaborators(await getProjectAccess(credentials, projectInfo.projectId, environment));
    } catch {
      // A failed reload leaves the list as it was.
    }
    toaster.success({ title: 'Collaborator invitation sent.' });
    reset();
    setSending(false);
    setShared(true);
  };

  return (
    <form style={{ width: '100%' }} onSubmit={handleSubmit(invite)} noValidate>
      <Fieldset.Root w="full" unstyled>
        <Fieldset.Legend>Enter recipients registered email*</Fieldset.Legend>
        <HStack w="full" mt="2">
          <Input
            id="email"
            variant={'primary' as never}
            size="sm"
            border="1px solid #C7C9D9"
            aria-invalid={!valid}
            data-invalid={!valid ? '' : undefined}
            {...register('email', { required: true, pattern: EMAIL_PATTERN })}
            onKeyUp={() => setShared(false)}
          />
          <Button type="submit" variant={'brand' as never} size="md" flexShrink={0} disabled={!valid || sending} loading={sending}>
            Share
          </Button>
        </HStack>
        <Text fontSize="sm" color="fg.muted" mt="1">
          *Recipient's email address needs to be a registered user <br />
          and have Vellora installed to open your shared program.
        </Text>
      </Fieldset.Root>
      {shared && (
        <HStack mt="16px" gap="10px" data-testid="shared-mark">
          <LuCheck color="#06C270" />
          <Text fontSize="16px">Shared</Text>
        </HStack>
      )}
    </form>
  );
}
