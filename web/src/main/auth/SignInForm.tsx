import { Button, Checkbox, Field, Fieldset } from '@chakra-ui/react';
import { useState } from 'react';
import { useForm } from 'react-hook-form';
import { LuChevronRight } from 'react-icons/lu';
import { useNavigate } from 'react-router';
import { authenticateUser } from '../../cloud/cognito';
import { debug, error, info, trace, userAction } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { useGlobalState } from '../GlobalState';
import { AuthForm, asVariant, callUserPool, failedToSignIn } from './AuthForm';
import { completeSignIn } from './completeSignIn';
import { EMAIL_RULES, EmailField } from './EmailField';
import { useManualSignIn } from './manualSignIn';
import { PasswordInput } from './PasswordInput';

trace('[SignInForm] <SignInForm>');

/** Local-storage key of the remembered e-mail address. */
export const REMEMBERED_EMAIL_KEY = 'email';

interface SignInValues {
  email: string;
  password: string;
}

export interface SignInFormProps {
  setShowForgotPassword: (show: boolean) => void;
  setShowNewPasswordForm: (show: boolean) => void;
}

export function SignInForm({ setShowForgotPassword, setShowNewPasswordForm }: SignInFormProps) {
  const { state, setState } = useGlobalState();
  const navigate = useNavigate();
  const manual = useManualSignIn();
  const [busy, setBusy] = useState(false);
  const [remember, setRemember] = useState(false);
  const {
    register,
    handleSubmit,
    formState: { errors, isValid },
  } = useForm<SignInValues>({
    mode: 'onSubmit',
    defaultValues: { email: localStorage.getItem(REMEMBERED_EMAIL_KEY) ?? '', password: '' },
  });

  const failed = (detail: string) => {
    error('[SignInForm] Failed to sign in');
    debug(`[SignInForm] <SignInForm> onSubmit() ${detail}`);
    setBusy(false);
    failedToSignIn();
  };

  const onSubmit = ({ email, password }: SignInValues) => {
    userAction('[SignInForm] Signing in');
    manual.started();
    setBusy(true);
    // Before the pool answers, so a sign-in that then fails remembers the address too.
    if (remember) localStorage.setItem(REMEMBERED_EMAIL_KEY, email);
    callUserPool(
      () =>
        authenticateUser(
          {
            onSuccess: (credentials, session, username) => {
              info(`[SignInForm] Success: Signin - username: ${username}`);
              info('[SignInForm] Updating config credentials');
              completeSignIn({ credentials, session, username }, setState).then(
                () => {
                  info('[SignInForm] Config read, navigating to dashboard/applications');
                  navigate('dashboard/applications');
                },
                (reason: unknown) => failed(String(reason)),
              );
            },
            onFailure: failed,
            newPasswordRequired: (userAttributes) => {
              info('[SignInForm] New password required');
              trace(`[SignInForm] <SignInForm> newPasswordRequired() email: ${userAttributes.email}`);
              toaster.error({ title: 'New password required' });
              setState((s) => ({ ...s, username: userAttributes.email }));
              setShowNewPasswordForm(true);
              setBusy(false);
            },
          },
          email,
          password,
          state.config?.environment,
        ),
      failed,
    );
  };

  return (
    <AuthForm legend="Sign in" width="350px" onSubmit={handleSubmit(onSubmit)}>
      <Fieldset.Content>
        <EmailField label="Email" invalid={!isValid} registration={register('email', EMAIL_RULES)} error={errors.email} />
        <Field.Root>
          <Field.Label>Password</Field.Label>
          <PasswordInput
            autoComplete="current-password"
            placeholder=""
            {...register('password', { required: 'Please enter your password' })}
          />
          <Field.ErrorText>{errors.password?.message}</Field.ErrorText>
        </Field.Root>
        <Button
          type="button"
          variant={asVariant('ghost-inverted')}
          justifyContent="flex-start"
          alignSelf="flex-start"
          onClick={() => {
            userAction('[SignInForm] Forgot password');
            setShowForgotPassword(true);
          }}
        >
          <LuChevronRight />
          Forgot password
        </Button>
        <Checkbox.Root
          variant={asVariant('default')}
          colorPalette="gray"
          w="full"
          checked={remember}
          onCheckedChange={(e) => {
            userAction('[SignInForm] Remember me');
            setRemember(e.checked === true);
          }}
        >
          <Checkbox.HiddenInput />
          <Checkbox.Control />
          <Checkbox.Label>Remember me</Checkbox.Label>
        </Checkbox.Root>
      </Fieldset.Content>
      <Button type="submit" variant={asVariant('secondary')} w="full" loading={busy}>
        Sign in
      </Button>
    </AuthForm>
  );
}
