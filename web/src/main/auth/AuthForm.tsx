import { Button, Fieldset, type ButtonProps } from '@chakra-ui/react';
import type { FormEventHandler, ReactNode } from 'react';
import { userAction } from '../../shared/log';
import { toaster } from '../../shared/toaster';

/** A variant of the theme's own that the library's types do not know. */
export const asVariant = (name: string) => name as never;

// The theme's own look of the fieldset (a variant the library's types do not know either).
const themeVariant = { variant: 'default' } as object;

export interface AuthFormProps {
  legend: string;
  width: string;
  onSubmit: FormEventHandler<HTMLFormElement>;
  /** The fields (in a Fieldset.Content), then the buttons and the alert. */
  children: ReactNode;
}

/** The form of the sign-in page's steps: the themed fieldset with its legend. */
export function AuthForm({ legend, width, onSubmit, children }: AuthFormProps) {
  return (
    <form onSubmit={onSubmit} noValidate>
      <Fieldset.Root {...themeVariant} size="lg" maxW="md" w={width} colorPalette="gray">
        <Fieldset.Legend>{legend}</Fieldset.Legend>
        {children}
      </Fieldset.Root>
    </form>
  );
}

/**
 * Runs a user-pool call that answers through its callbacks; a throw before it could answer (no
 * pool for the environment, settings it refuses) goes to `failed` like a refusal, so the form
 * never stays busy.
 */
export function callUserPool(call: () => void, failed: (message: string) => void): void {
  try {
    call();
  } catch (err) {
    failed(err instanceof Error ? err.message : String(err));
  }
}

/** The toast of a sign-in that did not go through. */
export function failedToSignIn(): void {
  toaster.error({ title: 'Failed to sign in', description: 'Please check your credentials and try again.' });
}

export interface CancelButtonProps extends Omit<ButtonProps, 'onClick' | 'type'> {
  /** The user-action log line, when the step has one. */
  action?: string;
  onCancel: () => void;
}

/** "Cancel" of a step: logs the user's action, if it has one, and goes back. */
export function CancelButton({ action, onCancel, ...button }: CancelButtonProps) {
  return (
    <Button
      type="button"
      w="full"
      {...button}
      onClick={() => {
        if (action) userAction(action);
        onCancel();
      }}
    >
      Cancel
    </Button>
  );
}
