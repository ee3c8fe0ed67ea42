import { Button, Field, Heading, Input, Stack } from '@chakra-ui/react';
import type { CognitoUser } from 'amazon-cognito-identity-js';
import { useState } from 'react';
import { useForm } from 'react-hook-form';
import { failureMessage } from '../../cloud/cognito';
import { Alert } from '../../shared/Alert';
import { debug, error, info, trace, userAction } from '../../shared/log';
import { toaster } from '../../shared/toaster';
import { CancelButton } from './AuthForm';
import { NewPasswordInput, newPasswordRules } from './NewPasswordInput';
import type { PasswordValidation } from './passwordValidation';

trace('[NewPasswordForm] <NewPasswordForm>');

export interface NewPasswordFormProps {
  setShowForgotPassword: (show: boolean) => void;
  myCognitoUser: CognitoUser;
  passwordValidation: PasswordValidation;
}

interface NewPasswordValues {
  code: string;
  newPassword: string;
}

/** The verification code and the new password, confirmed on the user object of the request. */
export function NewPasswordForm({ setShowForgotPassword, myCognitoUser, passwordValidation }: NewPasswordFormProps) {
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState<string | null>(null);
  const {
    register,
    handleSubmit,
    formState: { errors, isValid },
  } = useForm<NewPasswordValues>({ defaultValues: { code: '', newPassword: '' } });

  const onSubmit = ({ code, newPassword }: NewPasswordValues) => {
    userAction('[NewPasswordForm] Setting new password');
    setBusy(true);
    myCognitoUser.confirmPassword(code, newPassword, {
      onSuccess: () => {
        info('[NewPasswordForm] Password updated');
        toaster.success({ title: 'Your password has been updated!' });
        setShowForgotPassword(false);
      },
      onFailure: (err: unknown) => {
        const message = failureMessage(err);
        error('[NewPasswordForm] Failed to update password');
        debug(`[NewPasswordForm] <NewPasswordForm> onSubmit() ${message}`);
        setBusy(false);
        setAlert(message);
        toaster.error({ title: 'Failed to update password' });
      },
    });
  };

  return (
    <form onSubmit={handleSubmit(onSubmit)} noValidate>
      <Stack gap="8" w="250px">
        <Heading size="sm" color="white" textAlign="left">
          Enter the code and your new password
        </Heading>
        <Field.Root invalid={!isValid}>
          <Field.Label color="gray.350">Email</Field.Label>
          <Input disabled autoComplete="off" value={myCognitoUser.getUsername()} readOnly />
          <Field.Label color="gray.350">Code</Field.Label>
          <Input {...register('code', { required: 'Please enter the code that was sent to your email' })} />
          <Field.Label color="gray.350">New Password</Field.Label>
          <NewPasswordInput
            passwordValidation={passwordValidation}
            registration={register('newPassword', newPasswordRules(passwordValidation))}
          />
          <Field.ErrorText>{errors.newPassword?.message}</Field.ErrorText>
        </Field.Root>
        <Button type="submit" w="full" loading={busy}>
          Submit
        </Button>
        <CancelButton onCancel={() => setShowForgotPassword(false)} />
        {alert !== null && <Alert status="error" maxW="300px" fontSize="sm" title={alert} />}
      </Stack>
    </form>
  );
}
