<?php

declare(strict_types=1);

namespace Quorix\Web\Broker;

/**
 * The one way the web apps reach the server: one request per connection to
 * the app's broker socket. The time limit covers connecting and the whole
 * exchange, so a hung broker yields an error page before PHP's own limit
 * cuts the page off blank.
 */
final class BrokerClient
{
    private const CHUNK = 65536;

    public readonly float $timeLimit;

    public function __construct(
        public readonly string $socketPath,
        ?float $timeLimit = null,
    ) {
        $this->timeLimit = $timeLimit ?? self::defaultTimeLimit();
    }

    /** The socket of an app: /run/quorix/<app>.sock. */
    public static function forApp(string $app, ?float $timeLimit = null): self
    {
        return new self('/run/quorix/' . $app . '.sock', $timeLimit);
    }

    /** Two seconds under PHP's own limit, leaving time to render the error page. */
    public static function defaultTimeLimit(): float
    {
        $max = (int) ini_get('max_execution_time');
        return $max > 0 ? max(1.0, $max - 2.0) : 28.0;
    }

    /**
     * Runs one command. `$args` is the command line without the program:
     * group, action, then one `--flag=value` element per flag.
     *
     * @param list<string> $args
     */
    public function call(array $args, string $stdin = '', string $ip = '', string $actor = '', string $session = ''): Envelope
    {
        return parseReply($this->exchange(encodeRequest($args, $stdin, $ip, $actor, $session)));
    }

    /** Sends the request bytes and answers the raw reply. */
    public function exchange(string $request): string
    {
        $deadline = microtime(true) + $this->timeLimit;
        $socket = @stream_socket_client('unix://' . $this->socketPath, $errno, $errstr, $this->timeLimit);
        if ($socket === false) {
            throw new BrokerError(BrokerFailure::ConnectFailed, 'the server cannot be reached: ' . $errstr);
        }
        try {
            stream_set_blocking($socket, false);
            $this->send($socket, $request, $deadline);
            stream_socket_shutdown($socket, STREAM_SHUT_WR);
            return $this->receive($socket, $deadline);
        } finally {
            fclose($socket);
        }
    }

    /** @param resource $socket */
    private function send($socket, string $request, float $deadline): void
    {
        while ($request !== '') {
            $this->waitFor($socket, $deadline, forWriting: true);
            $written = @fwrite($socket, $request);
            if ($written === false) {
                throw new BrokerError(BrokerFailure::ConnectFailed, 'the server closed the connection before the request was sent');
            }
            $request = substr($request, $written);
        }
    }

    /** @param resource $socket */
    private function receive($socket, float $deadline): string
    {
        $reply = '';
        while (true) {
            $this->waitFor($socket, $deadline, forWriting: false);
            $chunk = fread($socket, self::CHUNK);
            if ($chunk === false) {
                throw new BrokerError(BrokerFailure::ConnectFailed, 'reading the answer failed');
            }
            if ($chunk === '' && feof($socket)) {
                return $reply;
            }
            $reply .= $chunk;
        }
    }

    /** @param resource $socket */
    private function waitFor($socket, float $deadline, bool $forWriting): void
    {
        $left = $deadline - microtime(true);
        $none = null;
        $watched = [$socket];
        if ($left > 0) {
            $ready = $forWriting
                ? @stream_select($none, $watched, $none, (int) $left, (int) (fmod($left, 1.0) * 1e6))
                : @stream_select($watched, $none, $none, (int) $left, (int) (fmod($left, 1.0) * 1e6));
            if ($ready > 0) {
                return;
            }
        }
        throw new BrokerError(BrokerFailure::TimedOut, sprintf('the server did not answer within %.0f seconds', $this->timeLimit));
    }
}
