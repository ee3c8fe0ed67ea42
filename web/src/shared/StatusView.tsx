import { Image, Progress, VStack } from '@chakra-ui/react';
import { trace } from './log';

trace('[StatusView] <StatusView>');

// The look shared by the splash and migration pages: the word-mark, and below it either the
// progress bar with its label or the status text.

export interface ProgressState {
  step: number;
  totalSteps: number;
  message: string;
  /** The amount of work is unknown (an update package announced without a length). */
  indeterminate?: boolean;
}

export interface StatusState {
  progress: ProgressState;
  status: string;
  /** true: the bar is shown; false: the status text is shown instead. */
  loading: boolean;
  /** Failures that must stay on screen. */
  errors?: string[];
}

export const WORD_MARK_URL = '/logo-vellora-white.svg';

export function initialStatusState(): StatusState {
  return { progress: { step: 0, totalSteps: 1, message: '' }, status: 'Initializing...', loading: true };
}

/** Value and maximum of the bar; a stretch of 0 steps has nothing left to do and draws full. */
export function barValue(progress: ProgressState): { value: number | null; max: number } {
  if (progress.indeterminate) return { value: null, max: 1 };
  if (!(progress.totalSteps > 0)) return { value: 1, max: 1 };
  return { value: Math.max(0, Math.min(progress.step, progress.totalSteps)), max: progress.totalSteps };
}

export function StatusView({ state, labelAlign = 'center' }: { state: StatusState; labelAlign?: 'center' | 'left' }) {
  const label = state.progress.message || state.status;
  const { value, max } = barValue(state.progress);
  const errors = state.errors ?? [];
  return (
    <VStack h="100vh" w="full" gap="10" justify="center" align="center">
      <Image src={WORD_MARK_URL} alt="Vellora Logo" w="300px" fit="contain" data-state="open" />
      {state.loading ? (
        <VStack gap="4" align="center">
          <Progress.Root
            value={value}
            max={max}
            size="xs"
            variant="outline"
            colorPalette="blue"
            w="350px"
            maxW="350px"
          >
            <Progress.Label mb="2" display="block" textAlign={labelAlign}>
              {label}
            </Progress.Label>
            <Progress.Track>
              <Progress.Range />
            </Progress.Track>
          </Progress.Root>
          <p id="error-message">{errors.join('\n')}</p>
        </VStack>
      ) : (
        <VStack gap="0" align="center">
          <p id="status">{state.status}</p>
          {errors.length > 0 && <p id="error-message">{errors.join('\n')}</p>}
        </VStack>
      )}
    </VStack>
  );
}
