import { Button, Fieldset } from '@chakra-ui/react';
import type { CognitoUser } from 'amazon-cognito-identity-js';
import { useState } from 'react';
import { useForm } from 'react-hook-form';
import { forgotPassword } from '../../cloud/cognito';
import { Alert } from '../../shared/Alert';
import { debug, error, trace, userAction } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { useGlobalState } from '../GlobalState';
import { EMAIL_RULES, EmailField } from './EmailField';

trace('[ForgotPasswordForm] <ForgotPasswordForm>');

export interface ForgotPasswordFormProps {
  setShowForgotPassword: (show: boolean) => void;
  setShowCodeAndPasswordInput: (show: boolean) => void;
  setMyCognitoUser: (user: CognitoUser) => void;
}

const asVariant = (name: string) => name as never;
// The theme's own look of the fieldset (a variant the library's types do not know).
const themeVariant = { variant: 'default' } as object;

export function ForgotPasswordForm({ setShowForgotPassword, setShowCodeAndPasswordInput, setMyCognitoUser }: ForgotPasswordFormProps) {
  const { state } = useGlobalState();
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState<string | null>(null);
  const {
    register,
    handleSubmit,
    formState: { errors, isValid },
  } = useForm<{ email: string }>({ defaultValues: { email: '' } });

  const failed = (message: string) => {
    error('[ForgotPasswordForm] Could not send verification code to email');
    debug(`[ForgotPasswordForm] <ForgotPasswordForm> onSubmit() ${message}`);
    setBusy(false);
    setAlert(message);
  };

  const onSubmit = ({ email }: { email: string }) => {
    setBusy(true);
    try {
      forgotPassword(
        {
          onSuccess: (_delivery, user) => {
            trace('[ForgotPasswordForm] <ForgotPasswordForm> onSubmit() code sent');
            setMyCognitoUser(user);
            setBusy(false);
            setShowCodeAndPasswordInput(true);
            toaster.success({ title: 'A verification code has been sent to your email.' });
          },
          onFailure: failed,
        },
        email,
        state.config?.environment,
      );
    } catch (err) {
      failed(err instanceof Error ? err.message : String(err));
    }
  };

  return (
    <form onSubmit={handleSubmit(onSubmit)} noValidate>
      <Fieldset.Root {...themeVariant} size="lg" maxW="md" w="350px" colorPalette="gray">
        <Fieldset.Legend>Forgot Password</Fieldset.Legend>
        <Fieldset.Content>
          <EmailField
            label="Enter your email to receive a verification code."
            invalid={!isValid}
            registration={register('email', EMAIL_RULES)}
            error={errors.email}
          />
        </Fieldset.Content>
        <Button type="submit" variant={asVariant('secondary')} w="full" loading={busy}>
          Next
        </Button>
        <Button
          type="button"
          variant="outline"
          w="full"
          onClick={() => {
            userAction('[ForgotPasswordForm] Cancel - Forgot password');
            setShowForgotPassword(false);
          }}
        >
          Cancel
        </Button>
        {alert !== null && <Alert status="error" maxW="300px" title={alert} />}
      </Fieldset.Root>
    </form>
  );
}
