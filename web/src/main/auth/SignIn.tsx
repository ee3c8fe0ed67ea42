import { useState } from 'react';
import { trace } from '../../shared/log';
import { ChangePasswordForm } from './ChangePasswordForm';
import type { PasswordValidation } from './passwordValidation';
import { SignInForm } from './SignInForm';

trace('[SignIn] <SignIn>');

export interface SignInProps {
  setShowForgotPassword: (show: boolean) => void;
  passwordValidation: PasswordValidation;
}

/** The sign-in form, or the change-password form once the pool demands a new password. */
export function SignIn({ setShowForgotPassword, passwordValidation }: SignInProps) {
  const [showNewPasswordForm, setShowNewPasswordForm] = useState(false);
  return showNewPasswordForm ? (
    <ChangePasswordForm passwordValidation={passwordValidation} />
  ) : (
    <SignInForm setShowForgotPassword={setShowForgotPassword} setShowNewPasswordForm={setShowNewPasswordForm} />
  );
}
