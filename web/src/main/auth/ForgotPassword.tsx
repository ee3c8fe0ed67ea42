import type { CognitoUser } from 'amazon-cognito-identity-js';
import { useState } from 'react';
import { trace } from '../../shared/log';
import { ForgotPasswordForm } from './ForgotPasswordForm';
import { NewPasswordForm } from './NewPasswordForm';
import type { PasswordValidation } from './passwordValidation';

trace('[ForgotPassword] <ForgotPassword>');

export interface ForgotPasswordProps {
  setShowForgotPassword: (show: boolean) => void;
  passwordValidation: PasswordValidation;
}

/** The code request, then the code and the new password on the user object of the request. */
export function ForgotPassword({ setShowForgotPassword, passwordValidation }: ForgotPasswordProps) {
  const [myCognitoUser, setMyCognitoUser] = useState<CognitoUser | null>(null);
  const [showCodeAndPasswordInput, setShowCodeAndPasswordInput] = useState(false);
  return showCodeAndPasswordInput && myCognitoUser ? (
    <NewPasswordForm setShowForgotPassword={setShowForgotPassword} myCognitoUser={myCognitoUser} passwordValidation={passwordValidation} />
  ) : (
    <ForgotPasswordForm
      setShowForgotPassword={setShowForgotPassword}
      setShowCodeAndPasswordInput={setShowCodeAndPasswordInput}
      setMyCognitoUser={setMyCognitoUser}
    />
  );
}
