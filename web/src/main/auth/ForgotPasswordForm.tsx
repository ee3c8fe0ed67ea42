import { Button, Fieldset } from '@chakra-ui/react';
import type { CognitoUser } from 'amazon-cognito-identity-js';
import { useState } from 'react';
import { useForm } from 'react-hook-form';
import { forgotPassword } from '../../cloud/cognito';
import { Alert } from '../../shared/Alert';
import { debug, error, trace } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { useGlobalState } from '../GlobalState';
import { AuthForm, CancelButton, asVariant, callUserPool } from './AuthForm';
import { EMAIL_RULES, EmailField } from './EmailField';

trace('[ForgotPasswordForm] <ForgotPasswordForm>');

export interface ForgotPasswordFormProps {
  setShowForgotPassword: (show: boolean) => void;
  setShowCodeAndPasswordInput: (show: boolean) => void;
  setMyCognitoUser: (user: CognitoUser) => void;
}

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
    callUserPool(
      () =>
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
        ),
      failed,
    );
  };

  return (
    <AuthForm legend="Forgot Password" width="350px" onSubmit={handleSubmit(onSubmit)}>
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
      <CancelButton variant="outline" action="[ForgotPasswordForm] Cancel - Forgot password" onCancel={() => setShowForgotPassword(false)} />
      {alert !== null && <Alert status="error" maxW="300px" title={alert} />}
    </AuthForm>
  );
}
