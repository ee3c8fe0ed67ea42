import { Button, Field, Fieldset, HStack, IconButton, Input } from '@chakra-ui/react';
import { useState } from 'react';
import { useForm } from 'react-hook-form';
import { LuEye, LuEyeOff } from 'react-icons/lu';
import { useNavigate } from 'react-router';
import { authenticateUser, failureMessage, setCredentials, unsupportedChallenges, unsupportedStep } from '../../cloud/cognito';
import { Alert } from '../../shared/Alert';
import { debug, error, info, trace, userAction } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { useGlobalState } from '../GlobalState';
import { AuthForm, asVariant, callUserPool, failedToSignIn } from './AuthForm';
import { completeSignIn } from './completeSignIn';
import { useManualSignIn } from './manualSignIn';
import { NewPasswordInput, newPasswordRules } from './NewPasswordInput';
import type { PasswordValidation } from './passwordValidation';

trace('[ChangePasswordForm] <ChangePasswordForm>');

interface ChangePasswordValues {
  currentPassword: string;
  newPassword: string;
}

export interface ChangePasswordFormProps {
  passwordValidation: PasswordValidation;
}

/** Only what the pool requires, each with the value the challenge handed back. */
export function requiredAttributeData(
  userAttributes: Record<string, string>,
  requiredAttributes: string[],
): Record<string, string> | undefined {
  const data: Record<string, string> = {};
  for (const name of requiredAttributes) if (userAttributes[name] !== undefined) data[name] = userAttributes[name];
  return requiredAttributes.length ? data : undefined;
}

/** The first password of an account that the pool makes set a new one. */
export function ChangePasswordForm({ passwordValidation }: ChangePasswordFormProps) {
  const { state, setState } = useGlobalState();
  const navigate = useNavigate();
  const manual = useManualSignIn();
  const [busy, setBusy] = useState(false);
  const [showCurrent, setShowCurrent] = useState(false);
  const [alert, setAlert] = useState<string | null>(null);
  const { register, handleSubmit } = useForm<ChangePasswordValues>({ defaultValues: { currentPassword: '', newPassword: '' } });

  const fail = (text: string, detail: string) => {
    error(`[ChangePasswordForm] ${text}`);
    debug(`[ChangePasswordForm] <ChangePasswordForm> onSubmit() ${detail}`);
    setBusy(false);
    setAlert(text);
    toaster.error({ title: text });
  };

  const signInFailed = (step: string, detail: string) => {
    error('[ChangePasswordForm] Failed to sign in');
    debug(`[ChangePasswordForm] <ChangePasswordForm> ${step}() ${detail}`);
    setBusy(false);
    failedToSignIn();
  };

  // The password is accepted: finish as a sign-in does, so the dashboard finds the user signed in.
  const finish = (signedIn: Parameters<typeof completeSignIn>[0], line?: string) =>
    completeSignIn(signedIn, setState).then(
      () => {
        if (line) info(line);
        navigate('dashboard/applications');
      },
      (reason: unknown) => signInFailed('onSubmit', String(reason)),
    );

  const onSubmit = ({ currentPassword, newPassword }: ChangePasswordValues) => {
    userAction('[ChangePasswordForm] Changing password');
    manual.started();
    setBusy(true);
    const username = state.username ?? '';
    const environment = state.config?.environment;
    callUserPool(
      () =>
        authenticateUser(
          {
            onSuccess: (credentials, session, name) => {
              info('[ChangePasswordForm] Successfully changed password, navigating to dashboard/applications');
              void finish({ credentials, session, username: name });
            },
            onFailure: (message) => fail('Failed to change password', message),
            newPasswordRequired: (userAttributes, user, requiredAttributes) => {
              trace('[ChangePasswordForm] <ChangePasswordForm> newPasswordRequired()');
              user.completeNewPasswordChallenge(newPassword, requiredAttributeData(userAttributes, requiredAttributes), {
                onSuccess: (session) => {
                  info('[ChangePasswordForm] New password challange completed');
                  toaster.success({ title: 'Your password has been updated.' });
                  setCredentials(
                    {
                      onSuccess: (credentials, newSession, name) =>
                        void finish(
                          { credentials, session: newSession, username: name },
                          '[ChangePasswordForm] navigating to dashboard/applications',
                        ),
                      onFailure: (message) => signInFailed('setCredentials', message),
                    },
                    session,
                    username,
                    environment,
                  );
                },
                onFailure: (err: unknown) => fail('Failed to complete new password challange', failureMessage(err)),
                // The pool has taken the new password and asks for a step the launcher does not
                // answer: this ends as a sign-in that did not go through, as on the sign-in form.
                ...unsupportedChallenges((err) => signInFailed('completeNewPasswordChallenge', err.message)),
                newPasswordRequired: () =>
                  signInFailed('completeNewPasswordChallenge', unsupportedStep('NEW_PASSWORD_REQUIRED')),
              });
            },
          },
          username,
          currentPassword,
          environment,
        ),
      (message) => fail('Failed to change password', message),
    );
  };

  return (
    <AuthForm legend="Change Password" width="250px" onSubmit={handleSubmit(onSubmit)}>
      <Fieldset.Content>
        <Field.Root>
          <Field.Label>Current password</Field.Label>
          <Field.HelperText>Please provide your current password below.</Field.HelperText>
          <Input
            type={showCurrent ? 'text' : 'password'}
            autoComplete="current-password"
            {...register('currentPassword', { required: 'Please enter your current password' })}
          />
        </Field.Root>
        <HStack w="4rem">
          <IconButton
            aria-label="Toggle password visibility"
            variant="ghost"
            size="sm"
            onClick={() => setShowCurrent((shown) => !shown)}
          >
            {showCurrent ? <LuEye /> : <LuEyeOff />}
          </IconButton>
        </HStack>
        <Field.Root>
          <Field.Label>New password</Field.Label>
          <NewPasswordInput
            placeholder=""
            passwordValidation={passwordValidation}
            registration={register('newPassword', newPasswordRules(passwordValidation))}
          />
        </Field.Root>
      </Fieldset.Content>
      <Button type="submit" variant={asVariant('brand')} w="full" loading={busy}>
        Submit
      </Button>
      {alert !== null && <Alert status="error" maxW="300px" title={alert} />}
    </AuthForm>
  );
}
